# korvane_add_test(NAME name SOURCES ... LIBS ... [ENV k=v ...] [WRAPPER cmd ...] [TIMEOUT s] [LOCKS name ...]
#                  [LABELS label ...])
# Each suite runs with its own HOME and XDG folders, never the user's real ones. Suites run in
# parallel; LOCKS names what a suite shares with others machine-wide (a fixed port, a system-wide
# package database, ...), and CTest never runs two suites holding the same name at once.
# Each suite carries its folder's name as a CTest label, and LABELS adds more: `threads` marks a
# suite where threads meet, which the ThreadSanitizer run takes. The sanitizer runs choose suites
# by label (`ctest -L`) and build them with the target `suites-<label>`, and nothing else.

# The longest suites, in seconds on 2 cores: started first, so that a checkout with no timings of
# earlier runs does not leave one of them for the end.
set(KORVANE_TEST_COSTS tst_mainwindow=100 tst_cli=95 tst_mainwindow_apps=35 tst_update_e2e=35
    tst_mainwindow_trust=30 tst_single_instance=20 tst_checkupgrade=20 tst_firmware_flow=20)
# The window's folders: their suites need the full unwinder under AddressSanitizer.
set(KORVANE_FULL_UNWIND_FOLDERS app widgets ui packaging)

function(korvane_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV;WRAPPER;LOCKS;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} Qt5::Test)
    set(home ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.home)
    add_test(NAME ${T_NAME}
        COMMAND ${CMAKE_COMMAND} -E env
            HOME=${home} XDG_CONFIG_HOME=${home}/.config XDG_DATA_HOME=${home}/.local/share
            XDG_CACHE_HOME=${home}/.cache XDG_RUNTIME_DIR=${home}/run
            ${T_ENV}
            ${PROJECT_SOURCE_DIR}/tests/isolated-home ${home}
            ${T_WRAPPER} $<TARGET_FILE:${T_NAME}>)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
    if(T_LOCKS)
        set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
    endif()
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(labels ${folder} ${T_LABELS})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}")
    foreach(label ${labels})
        set_property(GLOBAL APPEND PROPERTY KORVANE_LABELLED_${label} ${T_NAME})
        set_property(GLOBAL APPEND PROPERTY KORVANE_LABELS ${label})
    endforeach()
    # Under AddressSanitizer the window's suites unwind every allocation in full: Qt has no frame
    # pointers, and without it the library frames their leak suppressions name are cut from the
    # stacks. That costs over ten times the processor time where much is allocated, so their waits
    # get three times their bound. The other suites keep the quick unwinder in the same run.
    if(KORVANE_SANITIZE STREQUAL "address" AND folder IN_LIST KORVANE_FULL_UNWIND_FOLDERS)
        set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT_MODIFICATION
            "ASAN_OPTIONS=string_append: fast_unwind_on_malloc=0;KORVANE_TEST_WAIT_SCALE=set:3")
    endif()
    foreach(entry ${KORVANE_TEST_COSTS})
        if(entry MATCHES "^${T_NAME}=(.+)$")
            set_tests_properties(${T_NAME} PROPERTIES COST ${CMAKE_MATCH_1})
        endif()
    endforeach()
endfunction()

# suites-<label>: builds the suites of one label and the programs they start, for the sanitizer runs.
function(korvane_add_label_targets)
    get_property(labels GLOBAL PROPERTY KORVANE_LABELS)
    list(REMOVE_DUPLICATES labels)
    foreach(label ${labels})
        get_property(suites GLOBAL PROPERTY KORVANE_LABELLED_${label})
        add_custom_target(suites-${label})
        add_dependencies(suites-${label} ${suites})
    endforeach()
endfunction()

# korvane_add_fuzzer(NAME name SOURCES ... LIBS ...): a libFuzzer target, built only with
# KORVANE_FUZZ. Its seed corpus is tests/fuzz/<name>/, and tests/fuzz/<name>.dict its dictionary
# when there is one; the target `fuzzers` builds them all.
function(korvane_add_fuzzer)
    cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
    if(NOT KORVANE_FUZZ)
        return()
    endif()
    add_executable(${F_NAME} ${F_SOURCES})
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    if(NOT TARGET fuzzers)
        add_custom_target(fuzzers)
    endif()
    add_dependencies(fuzzers ${F_NAME})
endfunction()
