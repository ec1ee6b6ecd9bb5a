// Where the program keeps what it writes. A program folder that can be written keeps the habit
// of a program run from its own folder: "Option.ini" in the working directory, the log and the
// crash reports beside the program. Installed into a folder the user cannot write (a root-owned
// prefix), they go to the user's own folders as Linux programs keep them: the options under
// $XDG_CONFIG_HOME/ravendo (default ~/.config/ravendo), the log and the crash reports under
// $XDG_STATE_HOME/ravendo (default ~/.local/state/ravendo).
#pragma once

#include <QString>
#include <string>

// The folder of the running program, ending with '/', into pszBuffer (nSize characters,
// terminator included). False when the buffer is null or too small, or the path is unknown.
bool GetModuleDirectory(char* pszBuffer, int nSize);

// True when the running program's folder can be written by this process.
bool IsProgramFolderWritable();

// The folder below the user's folders for one kind of file, ending with '/', made when missing:
// pszVariable names the XDG variable ("XDG_CONFIG_HOME", "XDG_STATE_HOME"), pszDefault its
// default below $HOME (".config", ".local/state"). A variable that is unset, empty or not an
// absolute path takes the default. Empty when neither it nor $HOME gives a folder that can be
// made.
std::string UserFolder(const char* pszVariable, const char* pszDefault);

// The options file: "Option.ini" in the working directory, or $XDG_CONFIG_HOME/ravendo/Option.ini
// where the program folder cannot be written.
QString OptionsFilePath();

// The folder of the log and the crash reports, ending with '/': the program's folder, or
// $XDG_STATE_HOME/ravendo/ where the program folder cannot be written. Empty when none is known.
std::string DiagnosticsFolder();
