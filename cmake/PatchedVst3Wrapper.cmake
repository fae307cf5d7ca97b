# JUCE 7.0.5's VST3 wrapper allocates on the audio thread in every processed
# block: ClientBufferMapperData::setUpInputChannels (juce_VST3Common.h, which
# the wrapper includes) copies each input bus's DynamicChannelMapping, and with
# it a std::vector, by value. The build compiles the VST3 wrapper against a
# copy of that header with the copy turned into a reference; nothing else
# changes, and no framework file is kept in this repository.
#
# kiv_use_patched_vst3_common(<vst3 target>) writes the patched copy into the
# build tree at configure time and puts it ahead of the JUCE modules on the
# target's include path. Configuring fails when the line is not found, so a
# JUCE update that moves or mends it is noticed at once.

function(kiv_use_patched_vst3_common target)
    get_target_property(module_path juce::juce_audio_processors INTERFACE_JUCE_MODULE_PATH)
    set(relative "juce_audio_processors/format_types/juce_VST3Common.h")
    set(original "${module_path}/${relative}")
    set(unpatched "const auto mapping = map[busIndex];")
    set(patched "const auto& mapping = map[busIndex];")

    if(NOT EXISTS "${original}")
        message(FATAL_ERROR "VST3 wrapper patch: ${original} not found")
    endif()

    file(READ "${original}" content)
    string(LENGTH "${content}" length_before)
    string(REPLACE "${unpatched}" "${patched}" content "${content}")
    string(LENGTH "${content}" length_after)
    math(EXPR replaced "${length_after} - ${length_before}")
    # Each replacement adds exactly one character (the '&').
    if(NOT replaced EQUAL 1)
        message(FATAL_ERROR "VST3 wrapper patch: expected the line '${unpatched}' exactly once in "
                            "${original}, replaced ${replaced} times. Check the framework version.")
    endif()

    set(root "${CMAKE_BINARY_DIR}/patched-juce")
    # Written through configure_file so an unchanged copy keeps its time stamp.
    file(WRITE "${root}/${relative}.in" "${content}")
    configure_file("${root}/${relative}.in" "${root}/${relative}" COPYONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}")

    target_include_directories(${target} BEFORE PRIVATE "${root}")
    message(STATUS "VST3 wrapper compiled with ${root}/${relative}: ${patched}")
endfunction()
