# dvr_write_manifest(<idl> <output> <processor-architecture> <class-rows>...)
#   Writes the assembly manifest of DvrRange.dll: a private assembly "DvrRange"
#   of the project's version, its type library, one comClass per class row and
#   every interface of the IDL with the automation marshaller. The GUIDs come
#   from the IDL, so the manifest cannot drift from the type library.
#   A class row is "<coclass>|<ProgID>|<description>"; every coclass of the IDL
#   needs one, and the build stops when one is missing or unknown.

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

function(dvr_write_manifest idl output architecture)
    dvr_parse_idl("${idl}" IDL)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${idl}")
    # The platform's automation marshaller (PSOAInterface).
    set(automation_marshaller "{00020424-0000-0000-C000-000000000046}")

    set(classes "")
    set(listed "")
    foreach(row IN LISTS ARGN)
        string(REPLACE "|" ";" fields "${row}")
        list(LENGTH fields count)
        if(NOT count EQUAL 3)
            message(FATAL_ERROR "class row '${row}': expected <coclass>|<ProgID>|<description>")
        endif()
        list(GET fields 0 coclass)
        list(GET fields 1 progid)
        list(GET fields 2 description)
        if(NOT coclass IN_LIST IDL_COCLASSES)
            message(FATAL_ERROR "class row '${row}': ${coclass} is not a coclass of ${idl}")
        endif()
        list(APPEND listed "${coclass}")
        string(APPEND classes
            "        <comClass clsid=\"${IDL_ID_${coclass}}\" progid=\"${progid}\" threadingModel=\"Both\"\n"
            "                  tlbid=\"${IDL_LIBRARY_ID}\" description=\"${description}\"/>\n")
    endforeach()
    foreach(coclass IN LISTS IDL_COCLASSES)
        if(NOT coclass IN_LIST listed)
            message(FATAL_ERROR "coclass ${coclass} of ${idl} has no class row for the manifest")
        endif()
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
