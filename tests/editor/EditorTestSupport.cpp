#include "EditorTestSupport.h"

#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace editortest
{
namespace
{
/** Starts a private Xvfb before anything in the program connects to X, so the
    window tests run the same on a desktop, in a terminal and in CI. It runs
    during static initialisation because the framework keeps its first display
    connection for the life of the process. */
class PrivateXServer
{
public:
    PrivateXServer()
    {
        // Numbers well above the usual ones: a program that finds DISPLAY unset
        // connects to :0, and must not meet this server, which goes away when
        // the tests end. A number another server holds makes Xvfb exit at once.
        for (int attempt = 0; attempt < 20 && display.isEmpty(); ++attempt)
        {
            const auto number = 100 + (int) ((getpid() + attempt * 37) % 800);

            if (juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists())
                continue;

            start (number);
        }

        if (display.isEmpty())
            return;

        setenv ("DISPLAY", display.toRawUTF8(), 1);

        // Without a window manager the framework asks for atoms the server does
        // not know; Xlib's default handler would end the process on that error.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    }

    void start (int number)
    {
        int fds[2];

        if (pipe (fds) != 0)
            return;

        const auto name = ":" + std::to_string (number);
        pid = fork();

        if (pid == 0)
        {
            close (fds[0]);
            dup2 (fds[1], 3);
            execlp ("Xvfb", "Xvfb", name.c_str(), "-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten",
                    "tcp", "-noreset", (char*) nullptr);
            _exit (127);
        }

        close (fds[1]);

        if (pid < 0)
        {
            close (fds[0]);
            return;
        }

        // Xvfb writes the display number once it accepts clients.
        std::string written;
        pollfd pfd { fds[0], POLLIN, 0 };

        while (poll (&pfd, 1, 10000) > 0)
        {
            char c = 0;

            if (read (fds[0], &c, 1) != 1 || c == '\n')
                break;

            written += c;
        }

        close (fds[0]);

        if (written.empty())
        {
            stop();
            return;
        }

        display = ":" + juce::String (written);
    }

    ~PrivateXServer() { stop(); }

    void stop()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
            pid = -1;
        }
    }

    juce::String display;

private:
    pid_t pid = -1;
};

PrivateXServer& server()
{
    static PrivateXServer instance;
    return instance;
}

// Start the server before main.
const bool serverStarted = (server(), true);
} // namespace

juce::String startedDisplay()
{
    return server().display;
}

KivLookAndFeel& useDefaultScheme()
{
    KivLookAndFeel::installAsDefault();
    auto* laf = KivLookAndFeel::getInstance();
    KivColourScheme::apply (*laf, KivColourScheme::getDefaultColours());
    return *laf;
}

juce::Image paint (juce::Component& component, juce::Colour background)
{
    const auto opaque = ! background.isTransparent();
    juce::Image image (opaque ? juce::Image::RGB : juce::Image::ARGB, juce::jmax (1, component.getWidth()),
                       juce::jmax (1, component.getHeight()), true);
    juce::Graphics g (image);

    if (opaque)
        g.fillAll (background);

    component.paintEntireComponent (g, true);
    return image;
}

juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position, int clicks,
                          juce::ModifierKeys modifiers, std::optional<juce::Point<float>> downPosition)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                             now, downPosition.value_or (position), now, clicks, downPosition.has_value());
}

juce::File outputFolder()
{
    juce::File folder (KIV_EDITOR_TEST_OUTPUT);
    folder.createDirectory();
    return folder;
}

juce::File savePng (const juce::Image& image, const juce::String& name)
{
    auto file = outputFolder().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}

int colourDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()), std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()), std::abs ((int) a.getAlpha() - (int) b.getAlpha()));
}

int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (colourDistance (image.getPixelAt (x, y), colour) <= tolerance)
                ++count;

    return count;
}

bool regionContains (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    return countPixels (image, area, colour, tolerance) > 0;
}

juce::Rectangle<int> boundsOfPixelsNot (const juce::Image& image, juce::Colour background, int tolerance)
{
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (colourDistance (image.getPixelAt (x, y), background) > tolerance)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }

    if (right < 0)
        return {};

    return { left, top, right - left + 1, bottom - top + 1 };
}
} // namespace editortest
