# Writes OUTPUT, a C++ source that defines HostSim::FUNCTION over the files
# named in FILES (in the folder FOLDER), each as an array of bytes in a row of
# TYPE (declared in HEADER): its name, with TYPED its content type (by its
# extension), and its bytes. The browser view's page and `host-sim new`'s
# templates are built into host-sim this way.
#   cmake -DFOLDER=dir -DFILES="index.html,view.js" -DOUTPUT=file.cpp -DHEADER=view/Assets.h
#         -DTYPE=Asset -DFUNCTION=findAsset -DTYPED=ON -P EmbedAssets.cmake
string(REPLACE "," ";" FILES "${FILES}")
set(text "// Written by EmbedAssets.cmake from the files it embeds; do not edit.\n")
string(APPEND text "#include \"${HEADER}\"\n\nnamespace HostSim {\n\nnamespace {\n\n")
set(rows "")
set(index 0)
foreach(file IN LISTS FILES)
    file(READ "${FOLDER}/${file}" hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(APPEND text "const char file${index}[] = {${bytes} 0};\n")
    set(type "")
    if(TYPED)
        if(file MATCHES "\\.html$")
            set(type "\"text/html; charset=utf-8\", ")
        elseif(file MATCHES "\\.js$")
            set(type "\"text/javascript; charset=utf-8\", ")
        elseif(file MATCHES "\\.css$")
            set(type "\"text/css; charset=utf-8\", ")
        elseif(file MATCHES "\\.svg$")
            set(type "\"image/svg+xml\", ")
        else()
            message(FATAL_ERROR "no content type for ${file}")
        endif()
    endif()
    string(APPEND rows "    {\"${file}\", ${type}{file${index}, ${size}}},\n")
    math(EXPR index "${index} + 1")
endforeach()
string(APPEND text "\nconst ${TYPE} files[] = {\n${rows}};\n\n} // namespace\n\n")
string(APPEND text "const ${TYPE}* ${FUNCTION}(std::string_view name) noexcept\n{\n")
string(APPEND text "    for (const ${TYPE}& file : files)\n        if (file.name == name)\n")
string(APPEND text "            return &file;\n    return nullptr;\n}\n\n} // namespace HostSim\n")
# Rewritten only when it changes, so that unchanged files build nothing.
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
