# The files that follow from the creatable classes of DvrRange.dll, one class
# row each, "<coclass>|<ProgID>|<description>". Every coclass of the IDL needs
# a row, and the build stops when one is missing or unknown.
#
# dvr_write_manifest(<idl> <output> <processor-architecture> <class-rows>...)
#   Writes the assembly manifest of DvrRange.dll: a private assembly "DvrRange"
#   of the project's version, its type library, one comClass per class row and
#   every interface of the IDL with the automation marshaller. The GUIDs come
#   from the IDL, so the manifest cannot drift from the type library.
#
# dvr_write_registration(<idl> <template> <output-dir> <first-resource> <files-var> <class-rows>...)
#   Writes, into <output-dir>, one registration script per class row from
#   <template> (@DVR_PROGID@, @DVR_CLSID@ and @DVR_DESCRIPTION@ replaced),
#   DvrRangeScripts.rc, which makes them REGISTRY resources numbered from
#   <first-resource> in row order, and DvrRangeClasses.h, which lists each
#   coclass with the number of its script for the object map and includes
#   the header of the class that serves it: the coclass X is the class CX of
#   range/X.h. <files-var> receives the paths of everything written.

# Parses "uuid(...)" attributes followed by "interface X", "coclass X" or
# "library X" into <prefix>_INTERFACES, <prefix>_COCLASSES (names),
# <prefix>_LIBRARY_ID and <prefix>_ID_<name> (braced, upper case).
function(dvr_parse_idl idl prefix)
    file(READ "${idl}" text)
    # Brackets and semicolons would be read as list syntax.
    string(REGEX REPLACE "[][;\\]" " " text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(uuid "")
    set(interfaces "")
    set(coclasses "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^[ \t]*uuid\\(([0-9A-Fa-f-]+)\\)")
            string(TOUPPER "{${CMAKE_MATCH_1}}" uuid)
        elseif(line MATCHES "^[ \t]*(interface|coclass|library)[ \t]+([A-Za-z0-9_]+)")
            if(NOT uuid STREQUAL "")
                set(kind "${CMAKE_MATCH_1}")
                set(name "${CMAKE_MATCH_2}")
                set(${prefix}_ID_${name} "${uuid}" PARENT_SCOPE)
                if(kind STREQUAL "interface")
                    list(APPEND interfaces "${name}")
                elseif(kind STREQUAL "coclass")
                    list(APPEND coclasses "${name}")
                else()
                    set(${prefix}_LIBRARY_ID "${uuid}" PARENT_SCOPE)
                endif()
            endif()
            set(uuid "")
        endif()
    endforeach()
    set(${prefix}_INTERFACES "${interfaces}" PARENT_SCOPE)
    set(${prefix}_COCLASSES "${coclasses}" PARENT_SCOPE)
endfunction()

# The three fields of a class row.
function(_dvr_class_row row coclass_var progid_var description_var)
    string(REPLACE "|" ";" fields "${row}")
    list(LENGTH fields count)
    if(NOT count EQUAL 3)
        message(FATAL_ERROR "class row '${row}': expected <coclass>|<ProgID>|<description>")
    endif()
    list(GET fields 0 coclass)
    list(GET fields 1 progid)
    list(GET fields 2 description)
    set(${coclass_var} "${coclass}" PARENT_SCOPE)
    set(${progid_var} "${progid}" PARENT_SCOPE)
    set(${description_var} "${description}" PARENT_SCOPE)
endfunction()

# Stops the build unless the rows name every coclass of the IDL, and only those.
function(_dvr_check_class_rows idl)
    dvr_parse_idl("${idl}" IDL)
    set(listed "")
    foreach(row IN LISTS ARGN)
        _dvr_class_row("${row}" coclass progid description)
        if(NOT coclass IN_LIST IDL_COCLASSES)
            message(FATAL_ERROR "class row '${row}': ${coclass} is not a coclass of ${idl}")
        endif()
        list(APPEND listed "${coclass}")
    endforeach()
    foreach(coclass IN LISTS IDL_COCLASSES)
        if(NOT coclass IN_LIST listed)
            message(FATAL_ERROR "coclass ${coclass} of ${idl} has no class row")
        endif()
    endforeach()
endfunction()

function(dvr_write_manifest idl output architecture)
    dvr_parse_idl("${idl}" IDL)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${idl}")
    # The platform's automation marshaller (PSOAInterface).
    set(automation_marshaller "{00020424-0000-0000-C000-000000000046}")

    _dvr_check_class_rows("${idl}" ${ARGN})
    set(classes "")
    foreach(row IN LISTS ARGN)
        _dvr_class_row("${row}" coclass progid description)
        string(APPEND classes
            "        <comClass clsid=\"${IDL_ID_${coclass}}\" progid=\"${progid}\" threadingModel=\"Both\"\n"
            "                  tlbid=\"${IDL_LIBRARY_ID}\" description=\"${description}\"/>\n")
    endforeach()

    set(interfaces "")
    foreach(interface IN LISTS IDL_INTERFACES)
        string(APPEND interfaces
            "    <comInterfaceExternalProxyStub name=\"${interface}\" iid=\"${IDL_ID_${interface}}\"\n"
            "                                   proxyStubClsid32=\"${automation_marshaller}\" tlbid=\"${IDL_LIBRARY_ID}\"/>\n")
    endforeach()

    file(CONFIGURE OUTPUT "${output}" CONTENT
"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>
<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">
    <assemblyIdentity type=\"win32\" name=\"DvrRange\" version=\"${PROJECT_VERSION}\"
                      processorArchitecture=\"${architecture}\"/>
    <file name=\"DvrRange.dll\">
        <typelib tlbid=\"${IDL_LIBRARY_ID}\" version=\"1.0\" helpdir=\"\" flags=\"\"/>
${classes}    </file>
${interfaces}</assembly>
" @ONLY)
endfunction()

function(dvr_write_registration idl template output_dir first_resource files_var)
    dvr_parse_idl("${idl}" IDL)
    _dvr_check_class_rows("${idl}" ${ARGN})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${idl}")
    set(files "")
    set(resources "")
    set(list_entries "")
    set(headers "")
    set(resource ${first_resource})
    foreach(row IN LISTS ARGN)
        _dvr_class_row("${row}" coclass DVR_PROGID DVR_DESCRIPTION)
        set(DVR_CLSID "${IDL_ID_${coclass}}")
        configure_file("${template}" "${output_dir}/${coclass}.rgs" @ONLY)
        list(APPEND files "${output_dir}/${coclass}.rgs")
        string(APPEND resources "${resource} REGISTRY \"${coclass}.rgs\"\n")
        string(APPEND list_entries " \\\n    CLASS(${coclass}, ${resource})")
        string(APPEND headers "#include \"range/${coclass}.h\"\n")
        math(EXPR resource "${resource} + 1")
    endforeach()

    file(CONFIGURE OUTPUT "${output_dir}/DvrRangeScripts.rc" CONTENT
"// Generated from the class rows: the registration script of each class.
${resources}" @ONLY)
    file(CONFIGURE OUTPUT "${output_dir}/DvrRangeClasses.h" CONTENT
"// Generated from the class rows: each creatable class in registration order,
// as CLASS(<coclass>, <resource number of its registration script>); the
// coclass X is the class CX of range/X.h.
#pragma once
${headers}
#define DVR_CREATABLE_CLASSES(CLASS)${list_entries}
" @ONLY)
    list(APPEND files "${output_dir}/DvrRangeScripts.rc" "${output_dir}/DvrRangeClasses.h")
    set(${files_var} "${files}" PARENT_SCOPE)
endfunction()
