#include "PrivateXServer.h"

#include "XvfbServer.h"

namespace kivtest
{
namespace
{
/** Started before main, so the window tests run the same on a desktop, in a
    terminal and in CI. Numbers well above the usual ones: a program that finds
    DISPLAY unset connects to :0, and must not meet this server, which goes
    away when the tests end. */
XvfbServer& server()
{
    static XvfbServer instance (100);
    return instance;
}

const bool serverStarted = (server(), true);
} // namespace

std::string privateXDisplay()
{
    return server().display();
}
} // namespace kivtest
