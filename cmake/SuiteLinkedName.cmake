# The file name the linker records for a shared library found at `path` (its soname: libNAME.so.N,
# or libNAME.so.N.M with `parts` 2, as the GDCM JPEG builds name themselves). A library loaded on
# first use (dlopen) is opened by this name, so that it is the very library the build found.
function(suite_linked_name out path parts)
  get_filename_component(name "${path}" REALPATH)
  get_filename_component(name "${name}" NAME)
  if(parts EQUAL 2)
    string(REGEX REPLACE "^(lib.+\\.so\\.[0-9]+\\.[0-9]+).*$" "\\1" name "${name}")
  else()
    string(REGEX REPLACE "^(lib.+\\.so\\.[0-9]+).*$" "\\1" name "${name}")
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()
