#include "environment.h"

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

#ifdef _WIN32
#include <stdlib.h>

#include <string>
#endif

namespace nolu {

#ifdef _WIN32

bool set_environment_variable(const char* name, const QString& value) {
    const std::wstring wide_name = QString::fromLatin1(name).toStdWString();
    const std::wstring wide_value = value.toStdWString();
    // _wputenv_s keeps the runtime's copies of the environment, which Qt
    // reads, and the process's own block, which started programs inherit,
    // in step; an empty value removes the variable.
    return _wputenv_s(wide_name.c_str(), wide_value.c_str()) == 0;
}

bool unset_environment_variable(const char* name) {
    return set_environment_variable(name, QString());
}

#else

bool set_environment_variable(const char* name, const QString& value) {
    if (value.isEmpty()) return unset_environment_variable(name);
    // The bytes a file name with this text has, so a path set here names
    // the same folder when it is read back.
    return qputenv(name, QFile::encodeName(value));
}

bool unset_environment_variable(const char* name) {
    return qunsetenv(name);
}

#endif

}  // namespace nolu
