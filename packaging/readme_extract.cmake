# cmake -DREADME=README.md -DOUTPUT=FILE -DVERSION=X -P readme_extract.cmake
# The README's sections for the people who run the updater (the window, and
# what goes wrong) and for administrators (setting it up, the server, the
# command line), for the updater's archive. A section that is not found fails
# the build, so that a renamed heading is noticed.
file(READ "${README}" text)
set(extract "# Korvane updater ${VERSION}\n\nThe sections of the project's README for users and administrators. The\n")
string(APPEND extract "documents under docs/ tell the rest; updater.1 is the manual page (man ./updater.1).\n")
foreach(heading "At the window" "Set it up for your own product" "The server's layout" "Publishing an update"
                "When an update fails" "Command line: unattended updates")
  string(FIND "${text}" "\n## ${heading}\n" begin)
  if(begin EQUAL -1)
    message(FATAL_ERROR "README.md has no section \"## ${heading}\"")
  endif()
  string(SUBSTRING "${text}" ${begin} -1 rest)
  string(SUBSTRING "${rest}" 1 -1 after_heading)
  string(FIND "${after_heading}" "\n## " end)
  if(NOT end EQUAL -1)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${rest}" 0 ${end} rest)
  endif()
  string(APPEND extract "${rest}")
endforeach()
# Links to sections left out of the extract name them instead.
string(REPLACE "[Building by hand](#building-by-hand)" "\"Building by hand\" in the project's README"
       extract "${extract}")
file(WRITE "${OUTPUT}" "${extract}")
