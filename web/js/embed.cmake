# Writes a C++ source defining one std::string_view per page script, named after its
# file, so the scripts stay readable .js files and still ship inside the binary.
# Run as: cmake -DOUTPUT=<file.cpp> -DINPUTS=<a.js;b.js> -P embed.cmake
set(delimiter "ovrin_js")
set(out "// Generated from web/js/*.js by web/js/embed.cmake; edit those files instead.\n")
string(APPEND out "#include \"web/scripts.h\"\n\nnamespace ovrin::web::scripts {\n")
foreach(input IN LISTS INPUTS)
  get_filename_component(name ${input} NAME_WE)
  file(READ ${input} content)
  # The raw literal ends at the first )delimiter" it meets; a script holding one would
  # be cut short and the rest compiled as C++.
  string(FIND "${content}" ")${delimiter}\"" found)
  if(NOT found EQUAL -1)
    message(FATAL_ERROR "${input} contains the embedding delimiter )${delimiter}\"")
  endif()
  string(APPEND out "\nextern const std::string_view ${name} = R\"${delimiter}(${content})${delimiter}\";\n")
endforeach()
string(APPEND out "\n}  // namespace ovrin::web::scripts\n")
file(WRITE ${OUTPUT}.tmp "${out}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
