# The directory lines of korvane.pc. With a relative libdir the file finds the prefix from its own
# place (${pcfiledir}), so it names whichever prefix it was installed to: CMAKE_INSTALL_PREFIX at
# configure time or a --prefix given at install time. An absolute libdir is a fixed place outside
# the prefix; the file then names the configure-time prefix, as the CMake package does.
function(kr_pkgconfig_dirs libdir includedir install_prefix)
  if(IS_ABSOLUTE "${libdir}")
    set(prefix "${install_prefix}")
  else()
    cmake_path(SET pcdir NORMALIZE "${libdir}/pkgconfig")
    file(RELATIVE_PATH up "/${pcdir}" "/")
    string(REGEX REPLACE "/$" "" up "${up}")
    set(prefix "\${pcfiledir}/${up}")
  endif()
  foreach(dir libdir includedir)
    if(IS_ABSOLUTE "${${dir}}")
      set(KR_PC_${dir} "${${dir}}" PARENT_SCOPE)
    else()
      set(KR_PC_${dir} "\${prefix}/${${dir}}" PARENT_SCOPE)
    endif()
  endforeach()
  set(KR_PC_prefix "${prefix}" PARENT_SCOPE)
endfunction()
