# A few framework files are compiled from patched copies written into the build
# tree at configure time; no framework file is kept in this repository. Each
# patch replaces an exact text that must occur exactly once: configuring fails
# otherwise, so a JUCE update that moves or mends a line is noticed at once.
#
# - juce_VST3Common.h (a header, put ahead of the modules on the VST3 wrapper's
#   include path): ClientBufferMapperData::setUpInputChannels copies each input
#   bus's DynamicChannelMapping, and with it a std::vector, by value in every
#   processed block; the copy becomes a reference. MidiEventList gains a
#   toMidiBuffer that takes the plug-in's MIDI input (formats/HostBlocks.h):
#   the framework's own turns each system exclusive message into a MidiMessage,
#   which allocates, and lets the block's buffer grow.
# - the VST3 and VST2 wrappers: both keep "the host is setting this parameter"
#   in thread-local storage (a thread_local, a juce::ThreadLocalValue). In a
#   library loaded with dlopen the first touch of a thread_local on a new thread
#   allocates, and a ThreadLocalValue allocates for each new thread id, both on
#   the audio thread of a host that starts a new one when playback starts. They
#   use ThreadFlag (source/formats/ThreadFlag.h) instead.
# - the VST3 and VST2 wrappers' blocks (formats/HostBlocks.h): the block's MIDI
#   buffer is sized for 64 KB and never grows on the audio thread (the
#   wrappers sized it for 2 KB and let a dense block grow it); VST3 events go
#   through the allocation-free toMidiBuffer above. A block longer than the
#   host prepared for is rendered in spans of the prepared length: the VST3
#   wrapper copies a block into buffers of that length, and a longer one was
#   written past them (VST2's temporary channels, for hosts that hand over no
#   or shared output channels, are as long as twice that).
# - the X11 window code of juce_gui_basics: without a window manager the atoms
#   it looks up with "only if exists" (WM_PROTOCOLS, WM_STATE, ...) are None, and
#   it still sets and reads properties with them. Each such request is a
#   BadAtom error, which Xlib's default error handler (kept by some hosts) ends
#   the process for. Properties with a None atom are skipped instead.
# - the X11 window peer of juce_gui_basics: the image a window paints into is
#   new shared memory for every window, and touching its pages for the first
#   time costs more than the paint (20-40 ms at 1330 x 720 on a virtual
#   machine), at every open of the editor. A window's image now goes on to the
#   next window of its size and kind (juce_patches/SpareWindowImage.h).
# - the X11 embedding of juce_gui_extra (XEmbedComponent, which hosts a VST3
#   plug-in's view on Linux, as the test host does): a ConfigureNotify of the
#   embedded window posts a call that holds the component's inner object by a
#   bare pointer; when the view closes before the call runs, it runs on freed
#   memory. The call now holds a safe pointer to the component and does
#   nothing once the component has gone.
# - the edge table of juce_graphics (EdgeTable::intersectWithEdgeTableLine,
#   which clipping a path meets, as a rounded rectangle's fill does): moving a
#   line's remaining edges to the scratch line reads one int past them, and
#   for the last line with a full edge list that int is the scratch line's
#   first, which the copy writes (overlapping ranges in memcpy, undefined, and
#   fatal under AddressSanitizer). The copy becomes a memmove; the int is
#   never used either way, so what is drawn stays the same.
#
# A patched source file is a unity file of a module (the one a module's
# interface library lists) that includes the patched inner file; the copies
# include everything else from the framework's own folder by absolute path.

set(KIV_PATCHED_JUCE_ROOT "${CMAKE_BINARY_DIR}/patched-juce")

# Replaces unpatched by patched in the variable content_var exactly once.
function(_kiv_replace_once content_var file unpatched patched)
    set(content "${${content_var}}")
    string(FIND "${content}" "${unpatched}" first)
    string(FIND "${content}" "${unpatched}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR "JUCE patch: expected the text '${unpatched}' exactly once in ${file}. "
                            "Check the framework version.")
    endif()
    string(REPLACE "${unpatched}" "${patched}" content "${content}")
    set(${content_var} "${content}" PARENT_SCOPE)
endfunction()

# Makes every #include "x" that names a file beside the original absolute, so
# that the copy in the build tree finds what the original found.
function(_kiv_absolute_includes content_var original_dir)
    set(content "${${content_var}}")
    string(REGEX MATCHALL "#include \"[^\"]+\"" includes "${content}")
    list(REMOVE_DUPLICATES includes)
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" name "${line}")
        if(NOT IS_ABSOLUTE "${name}" AND EXISTS "${original_dir}/${name}")
            string(REPLACE "${line}" "#include \"${original_dir}/${name}\"" content "${content}")
        endif()
    endforeach()
    set(${content_var} "${content}" PARENT_SCOPE)
endfunction()

# Writes a copy (through configure_file, so an unchanged copy keeps its time stamp).
function(_kiv_write_copy relative content)
    file(WRITE "${KIV_PATCHED_JUCE_ROOT}/${relative}.in" "${content}")
    configure_file("${KIV_PATCHED_JUCE_ROOT}/${relative}.in" "${KIV_PATCHED_JUCE_ROOT}/${relative}" COPYONLY)
endfunction()

# kiv_patch_juce_source(<interface target> <module> <unity file> <inner file>
#                       <unpatched> <patched> [<unpatched> <patched> ...])
# Files are relative to the module's folder. Every target that links the
# interface target compiles the patched unity file in place of the original.
function(kiv_patch_juce_source interface_target module unity inner)
    get_target_property(module_path juce::juce_audio_processors INTERFACE_JUCE_MODULE_PATH)
    set(unity_file "${module_path}/${module}/${unity}")
    set(inner_file "${module_path}/${module}/${inner}")
    foreach(file IN ITEMS "${unity_file}" "${inner_file}")
        if(NOT EXISTS "${file}")
            message(FATAL_ERROR "JUCE patch: ${file} not found")
        endif()
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    endforeach()

    file(READ "${inner_file}" content)
    # ARGV<n>, not ARGN: a list would split the texts at their semicolons.
    math(EXPR last "${ARGC} - 1")
    foreach(index RANGE 4 ${last} 2)
        math(EXPR next "${index} + 1")
        _kiv_replace_once(content "${inner_file}" "${ARGV${index}}" "${ARGV${next}}")
    endforeach()
    get_filename_component(inner_dir "${inner_file}" DIRECTORY)
    _kiv_absolute_includes(content "${inner_dir}")
    _kiv_write_copy("${module}/${inner}" "${content}")

    # A unity file with more than one patched inner file is written again
    # for each, from what the earlier calls made of it.
    set(unity_property "KIV_PATCHED_UNITY_${module}/${unity}")
    get_property(unity_patched GLOBAL PROPERTY "${unity_property}" SET)
    if(unity_patched)
        get_property(content GLOBAL PROPERTY "${unity_property}")
    else()
        file(READ "${unity_file}" content)
    endif()
    _kiv_replace_once(content "${unity_file}" "#include \"${inner}\""
                      "#include \"${KIV_PATCHED_JUCE_ROOT}/${module}/${inner}\"")
    set_property(GLOBAL PROPERTY "${unity_property}" "${content}")
    get_filename_component(unity_dir "${unity_file}" DIRECTORY)
    _kiv_absolute_includes(content "${unity_dir}")
    _kiv_write_copy("${module}/${unity}" "${content}")

    if(NOT unity_patched)
        get_target_property(sources ${interface_target} INTERFACE_SOURCES)
        list(FIND sources "${unity_file}" position)
        if(position EQUAL -1)
            message(FATAL_ERROR "JUCE patch: ${interface_target} does not compile ${unity_file}")
        endif()
        list(REMOVE_AT sources ${position})
        list(INSERT sources ${position} "${KIV_PATCHED_JUCE_ROOT}/${module}/${unity}")
        set_property(TARGET ${interface_target} PROPERTY INTERFACE_SOURCES "${sources}")
    endif()
    message(STATUS "JUCE patch: ${interface_target} compiles ${KIV_PATCHED_JUCE_ROOT}/${module}/${inner}")
endfunction()

# kiv_use_patched_vst3_common(<vst3 target>): the header patch above.
function(kiv_use_patched_vst3_common target)
    get_target_property(module_path juce::juce_audio_processors INTERFACE_JUCE_MODULE_PATH)
    set(relative "juce_audio_processors/format_types/juce_VST3Common.h")
    set(original "${module_path}/${relative}")
    if(NOT EXISTS "${original}")
        message(FATAL_ERROR "JUCE patch: ${original} not found")
    endif()

    file(READ "${original}" content)
    _kiv_replace_once(content "${original}" "const auto mapping = map[busIndex];" "const auto& mapping = map[busIndex];")
    _kiv_replace_once(content "${original}"
        "    static void toMidiBuffer (MidiBuffer& result, Steinberg::Vst::IEventList& eventList)\n"
        "    // Patched: the plug-in's conversion, through its MIDI input (formats/HostBlocks.h), which\n    // frames system exclusive in room made beforehand and never lets the buffer grow.\n    template <typename MidiInput>\n    static void toMidiBuffer (MidiBuffer& result, Steinberg::Vst::IEventList& eventList, MidiInput& input)\n    {\n        const auto numEvents = eventList.getEventCount();\n\n        for (Steinberg::int32 i = 0; i < numEvents; ++i)\n        {\n            Steinberg::Vst::Event e;\n\n            if (eventList.getEvent (i, e) != Steinberg::kResultOk)\n                continue;\n\n            if (e.type == Steinberg::Vst::Event::kDataEvent)\n                input.addUnframedSysEx (result, e.data.bytes, (int) e.data.size, e.sampleOffset);\n            else if (const auto message = toMidiMessage (e))\n                input.add (result, *message, e.sampleOffset);\n        }\n    }\n\n    static void toMidiBuffer (MidiBuffer& result, Steinberg::Vst::IEventList& eventList)\n")
    _kiv_write_copy("${relative}" "${content}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}")

    target_include_directories(${target} BEFORE PRIVATE "${KIV_PATCHED_JUCE_ROOT}")
    message(STATUS "JUCE patch: ${target} compiled with ${KIV_PATCHED_JUCE_ROOT}/${relative}")
endfunction()

# The thread flags and the blocks of the VST3 and VST2 wrappers.
function(kiv_patch_plugin_wrappers)
    kiv_patch_juce_source(juce_audio_plugin_client_VST3 juce_audio_plugin_client juce_audio_plugin_client_VST3.cpp VST3/juce_VST3_Wrapper.cpp
        "#include <juce_audio_processors/format_types/juce_VST3Common.h>\n"
        "#include <juce_audio_processors/format_types/juce_VST3Common.h>\n#include \"formats/ThreadFlag.h\"\n#include \"formats/Vst3BlockSpans.h\"\n"
        "static thread_local bool inParameterChangedCallback = false;"
        "static ThreadFlag inParameterChangedCallback;"
        "const InParameterChangedCallbackSetter scopedSetter { inParameterChangedCallback };"
        "const ThreadFlag::Scope scopedSetter { inParameterChangedCallback };"
        "midiBuffer.addEvent (MidiMessage::channelPressureChange (channel,"
        "kivformats::addMidiWithoutGrowing (midiBuffer, MidiMessage::channelPressureChange (channel,"
        "midiBuffer.addEvent (MidiMessage::pitchWheel (channel,"
        "kivformats::addMidiWithoutGrowing (midiBuffer, MidiMessage::pitchWheel (channel,"
        "midiBuffer.addEvent (MidiMessage::controllerEvent (channel,"
        "kivformats::addMidiWithoutGrowing (midiBuffer, MidiMessage::controllerEvent (channel,"
        "MidiEventList::toMidiBuffer (midiBuffer, *data.inputEvents);"
        "MidiEventList::toMidiBuffer (midiBuffer, *data.inputEvents, kivBlockSpans.getMidiInput());"
        "processAudio<float>  (data);"
        "kivBlockSpans.render<float> (data, midiBuffer, processContext, [this] (Vst::ProcessData& span) { processAudio<float> (span); });"
        "processAudio<double> (data);"
        "kivBlockSpans.render<double> (data, midiBuffer, processContext, [this] (Vst::ProcessData& span) { processAudio<double> (span); });"
        "midiBuffer.ensureSize (2048);"
        "midiBuffer.ensureSize ((size_t) kivformats::midiCapacityBytes);"
        "bufferMapper.prepare (bufferSize);"
        "bufferMapper.prepare (bufferSize);\n        kivBlockSpans.prepare (bufferSize);"
        "    MidiBuffer midiBuffer;\n"
        "    MidiBuffer midiBuffer;\n    kivformats::Vst3BlockSpans<Vst::ProcessData> kivBlockSpans;\n")
    kiv_patch_juce_source(juce_audio_plugin_client_VST juce_audio_plugin_client juce_audio_plugin_client_VST2.cpp VST/juce_VST_Wrapper.cpp
        "#include <juce_audio_processors/format_types/juce_VSTCommon.h>\n"
        "#include <juce_audio_processors/format_types/juce_VSTCommon.h>\n#include \"formats/HostBlocks.h\"\n#include \"formats/ThreadFlag.h\"\n"
        "ThreadLocalValue<bool> inParameterChangedCallback;"
        "ThreadFlag inParameterChangedCallback;"
        "internalProcessReplacing (inputs, outputs, sampleFrames, floatTempBuffers);"
        "kivBlockSpans.renderChannels (inputs, outputs, vstEffect.numInputs, vstEffect.numOutputs, sampleFrames, midiEvents,\n                                      [this] (float** in, float** out, int32 n) { internalProcessReplacing (in, out, n, floatTempBuffers); });"
        "internalProcessReplacing (inputs, outputs, sampleFrames, doubleTempBuffers);"
        "kivBlockSpans.renderChannels (inputs, outputs, vstEffect.numInputs, vstEffect.numOutputs, sampleFrames, midiEvents,\n                                      [this] (double** in, double** out, int32 n) { internalProcessReplacing (in, out, n, doubleTempBuffers); });"
        "midiEvents.ensureSize (2048);"
        "midiEvents.ensureSize ((size_t) kivformats::midiCapacityBytes);\n            kivBlockSpans.prepare (currentBlockSize);"
        "VSTMidiEventList::addEventsToMidiBuffer ((Vst2::VstEvents*) args.ptr, midiEvents);"
        "kivformats::addVst2Events<Vst2::VstMidiEvent, Vst2::VstMidiSysexEvent> ((Vst2::VstEvents*) args.ptr, Vst2::kVstMidiType,\n                                                                                 Vst2::kVstSysExType, midiEvents);"
        "    MidiBuffer midiEvents;\n"
        "    MidiBuffer midiEvents;\n    kivformats::BlockSpans kivBlockSpans;\n")
endfunction()

# The X11 guards of juce_gui_basics and juce_gui_extra.
function(kiv_patch_x11_windows)
    kiv_patch_juce_source(juce_gui_basics juce_gui_basics juce_gui_basics.cpp native/x11/juce_linux_XWindowSystem.cpp
        "    success = (X11Symbols::getInstance()->xGetWindowProperty (display, window, atom, offset, length,"
        "    // Patched: no request for an atom the server does not know (None).\n    success = atom != None && (X11Symbols::getInstance()->xGetWindowProperty (display, window, atom, offset, length,"
        "    X11Symbols::getInstance()->xChangeProperty (display, windowH, property, type, format, PropModeReplace,"
        "    // Patched: no request for an atom the server does not know (None).\n    if (property == None || type == None)\n        return;\n\n    X11Symbols::getInstance()->xChangeProperty (display, windowH, property, type, format, PropModeReplace,")
    kiv_patch_juce_source(juce_gui_basics juce_gui_basics juce_gui_basics.cpp native/juce_linux_Windowing.cpp
        "class LinuxComponentPeer  : public ComponentPeer,\n"
        "#include \"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/juce_patches/SpareWindowImage.h\"\n\n//==============================================================================\nclass LinuxComponentPeer  : public ComponentPeer,\n"
        "              isSemiTransparentWindow ((peer.getStyleFlags() & ComponentPeer::windowIsSemiTransparent) != 0)\n        {\n        }\n"
        "              isSemiTransparentWindow ((peer.getStyleFlags() & ComponentPeer::windowIsSemiTransparent) != 0)\n        {\n        }\n\n        // Patched: the image goes on to the next window of its size.\n        ~LinuxRepaintManager()\n        {\n            if ((peer.getStyleFlags() & ComponentPeer::windowIsTemporary) == 0)\n                SpareWindowImage::keep (std::move (image), isSemiTransparentWindow, useARGBImagesForRendering);\n        }\n"
        "                    image = XWindowSystem::getInstance()->createImage (isSemiTransparentWindow,"
        "                    // Patched: a window closed a moment ago may leave its image.\n                    image = SpareWindowImage::take (isSemiTransparentWindow,")
    kiv_patch_juce_source(juce_gui_extra juce_gui_extra juce_gui_extra.cpp native/juce_linux_XEmbedComponent.cpp
        "MessageManager::callAsync ([this] {componentMovedOrResized (owner, true, true);});"
        "// Patched: the call may run after the component has gone.\n                        MessageManager::callAsync ([this, alive = Component::SafePointer<Component> (&owner)]\n                                                   { if (alive != nullptr) componentMovedOrResized (owner, true, true); });")
endfunction()

# The edge table's copy to its scratch line.
function(kiv_patch_edge_table)
    kiv_patch_juce_source(juce_graphics juce_graphics juce_graphics.cpp geometry/juce_EdgeTable.cpp
        "memcpy (temp, src1, (size_t) srcNum1 * 2 * sizeof (int));"
        "// Patched: the last line's remaining edges may reach into the scratch line.\n                    memmove (temp, src1, (size_t) srcNum1 * 2 * sizeof (int));")
endfunction()
