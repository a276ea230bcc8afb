# Page families: src/pages/<family>/ is one static library and one QML module.

set_property(GLOBAL PROPERTY TAVRIN_PAGE_FAMILIES "")

# tavrin_add_page_family(<family> [DEPS <libraries>...])
# Called from src/pages/<family>/CMakeLists.txt. Makes the library tavrin_pages_<family>
# from the folder's sources (linking the registry, the design kit and the application
# state) and the QML module Tavrin.Pages.<Family> from its QML files, found at
# qrc:/Tavrin/Pages/<Family>/<file name>. The folder defines
#   void tavrin::pages::<family>::registerPages(tavrin::pages::PageRegistry&);
# which adds its pages to the registry; the application calls it, and registers the
# module's QML types, from a source the build writes (tavrin_write_page_families).
function(tavrin_add_page_family family)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set(target tavrin_pages_${family})
  tavrin_add_library(${target} DEPS tavrin_pages tavrin_design tavrin_appstate ${ARG_DEPS})
  file(GLOB qml CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/*.qml)
  string(SUBSTRING ${family} 0 1 first)
  string(SUBSTRING ${family} 1 -1 rest)
  string(TOUPPER ${first} first)
  # A family built on another uses its types in QML too.
  set(depends "")
  foreach(dep ${ARG_DEPS})
    if(dep MATCHES "^tavrin_pages_(.)(.*)$")
      string(TOUPPER ${CMAKE_MATCH_1} dep_first)
      list(APPEND depends Tavrin.Pages.${dep_first}${CMAKE_MATCH_2})
    endif()
  endforeach()
  tavrin_add_qml_module(${target} URI Tavrin.Pages.${first}${rest} QML_FILES ${qml}
    IMPORTS Tavrin.Design DEPENDS ${depends})
  set_property(GLOBAL APPEND PROPERTY TAVRIN_PAGE_FAMILIES ${family})
endfunction()

# tavrin_write_page_families(<target>)
# Adds to <target> a source defining
#   void tavrin::app::registerPageFamilies(tavrin::pages::PageRegistry&);
# that registers every family's QML types once and calls its registerPages, and links the
# families. Static libraries keep no self-registering objects, so the list is written
# here rather than gathered at run time.
function(tavrin_write_page_families target)
  get_property(families GLOBAL PROPERTY TAVRIN_PAGE_FAMILIES)
  set(declarations "")
  set(types "")
  set(calls "")
  foreach(family ${families})
    string(SUBSTRING ${family} 0 1 first)
    string(SUBSTRING ${family} 1 -1 rest)
    string(TOUPPER ${first} first)
    string(APPEND declarations "void qml_register_types_Tavrin_Pages_${first}${rest}();\n")
    string(APPEND declarations "namespace tavrin::pages::${family} {\nvoid registerPages(PageRegistry& registry);\n}\n")
    string(APPEND types "        qml_register_types_Tavrin_Pages_${first}${rest}();\n")
    string(APPEND calls "    pages::${family}::registerPages(registry);\n")
    target_link_libraries(${target} PUBLIC tavrin_pages_${family})
  endforeach()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_page_families.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Written by the build (tavrin_write_page_families): every page family.
#include \"app/PageFamilies.h\"

${declarations}
namespace tavrin::app {

void registerPageFamilies(pages::PageRegistry& registry) {
    static const bool typesRegistered = [] {
${types}        return true;
    }();
    (void)typesRegistered;
${calls}}

} // namespace tavrin::app
")
  target_sources(${target} PRIVATE ${source})
endfunction()
