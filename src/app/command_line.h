#pragma once

// The terminal's command line: --version and --help. Both are answered before the
// QApplication exists, because a QApplication needs a display and these must work without
// one (on a build machine, over ssh, from a package test). Anything else on the command line
// is left to the QApplication (Qt's own options such as -platform or -style).
namespace command_line {

// When argv asks for the version or the help, prints it and ends the process (exit code 0);
// otherwise returns at once without touching Qt.
void answerIfAsked(int argc, char* argv[]);

}  // namespace command_line
