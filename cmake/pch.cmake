# Precompiled Qt headers for the tests. Most of them include <QtTest> (all of QtCore)
# and the widgets they drive: parsed once per kind of test and folder instead of once
# per file. A target reuses the header built by a small owner of its kind in its folder,
# with the same flags (Qt Test defines the folder in each test's flags); where the flags
# differ the compiler reads the headers themselves, so a mismatch costs time, never
# correctness.
#
# qm_use_pch(target KIND)   KIND: core (Qt Core and Test), net (and Network),
#                           gui (and Widgets)
set(QM_PCH_core <QtTest> <string> <vector> <functional>)
set(QM_PCH_net ${QM_PCH_core} <QtNetwork>)
set(QM_PCH_gui ${QM_PCH_net} <QtWidgets>)
set(QM_PCH_core_LIBS Qt6::Core Qt6::Test)
set(QM_PCH_net_LIBS ${QM_PCH_core_LIBS} Qt6::Network)
set(QM_PCH_gui_LIBS ${QM_PCH_net_LIBS} Qt6::Widgets)

function(qm_use_pch target kind)
    if(QM_FUZZ)
        return()
    endif()
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(owner qm_pch_${kind}_${folder})
    if(NOT TARGET ${owner})
        # An executable as the tests are, so that it is built with their flags.
        set(main ${CMAKE_CURRENT_BINARY_DIR}/${owner}.cpp)
        file(CONFIGURE OUTPUT ${main} CONTENT "int main() { return 0; }\n")
        add_executable(${owner} EXCLUDE_FROM_ALL ${main})
        target_link_libraries(${owner} PRIVATE ${QM_PCH_${kind}_LIBS})
        target_precompile_headers(${owner} PRIVATE ${QM_PCH_${kind}})
        set_target_properties(${owner} PROPERTIES AUTOMOC OFF
            RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${owner})
    # Each target's moc collection is nearly empty: loading the header would cost more.
    set(autogen ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp)
    set_source_files_properties(${autogen} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
