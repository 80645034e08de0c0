#pragma once
// This process's environment variables as text. On Windows the wide
// environment is the real one: a value set or read through the ANSI code
// page loses every letter the code page lacks, so a data folder below
// "C:\Users\Nguyễn Văn Ánh" would come back as "Nguy?n V?n Ánh", a folder
// that does not exist. qputenv and qgetenv go that way with mingw's runtime;
// these never do. Reading is qEnvironmentVariable(), which is wide already.

#include <QString>

namespace nolu {

// Sets `name` for this process and the programs it starts. An empty value
// removes the variable on Windows, so it does so everywhere. False when the
// system refused.
bool set_environment_variable(const char* name, const QString& value);

// Removes `name`; removing a variable that is not set is no error.
bool unset_environment_variable(const char* name);

}  // namespace nolu
