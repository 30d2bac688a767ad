# kor_version_resource(target file-name description): makes the target a module of the product:
# a VERSIONINFO resource with the project's version, its file name and description; a PE header
# that states Windows Vista (6.0) as the oldest system, which the library's SRW lock needs; and
# for a program, an application manifest (run as the invoker; the systems it supports).
function(kor_version_resource target file description)
    get_target_property(type ${target} TYPE)
    set(KOR_RC_FILE ${file})
    set(KOR_RC_DESCRIPTION ${description})
    get_filename_component(KOR_RC_INTERNAL ${file} NAME_WE)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    set(KOR_RC_MANIFEST "")
    if(type STREQUAL "SHARED_LIBRARY")
        set(KOR_RC_TYPE VFT_DLL)
    else()
        set(KOR_RC_TYPE VFT_APP)
        if(KOR_ARCH STREQUAL x64)
            set(KOR_RC_ARCHITECTURE amd64)
        else()
            set(KOR_RC_ARCHITECTURE x86)
        endif()
        set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
        configure_file(${PROJECT_SOURCE_DIR}/cmake/manifest.xml.in ${manifest} @ONLY)
        # CREATEPROCESS_MANIFEST_RESOURCE_ID of type RT_MANIFEST
        set(KOR_RC_MANIFEST "1 24 \"${manifest}\"")
        set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${manifest})
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/cmake/versioninfo.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    target_link_options(${target} PRIVATE
        -Wl,--major-os-version,6,--minor-os-version,0
        -Wl,--major-subsystem-version,6,--minor-subsystem-version,0)
endfunction()
