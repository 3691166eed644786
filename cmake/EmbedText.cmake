# Writes a C++ source that holds a text file as one constant, so a library carries the file
# inside it: const char* const NAME in namespace NAMESPACE.
# Run as a script: cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<constant> -DNAMESPACE=<ns>
#   -P EmbedText.cmake
foreach(variable INPUT OUTPUT NAME NAMESPACE)
  if(NOT ${variable})
    message(FATAL_ERROR "give -D${variable}=...")
  endif()
endforeach()
file(READ "${INPUT}" text)
set(delimiter "embedded")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's delimiter )${delimiter}\"")
endif()
file(WRITE "${OUTPUT}"
  "// Made from ${INPUT} by cmake/EmbedText.cmake at build time; edit that file instead.\n"
  "namespace ${NAMESPACE} {\n"
  "extern const char* const ${NAME};\n"
  "const char* const ${NAME} = R\"${delimiter}(${text})${delimiter}\";\n"
  "}  // namespace ${NAMESPACE}\n")
