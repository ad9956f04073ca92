/*
 * Gives an output a process-specific name in the target's own directory, then swaps it in with a
 * single rename.
 */
#include "FileReplace.h"

#include <QCoreApplication>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace soundings {

QString temporaryBeside(const QString& path)
{
    return path + QStringLiteral(".part-%1").arg(QCoreApplication::applicationPid());
}

bool renameOver(const QString& from, const QString& to, QString* error)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(to, QString::fromLocal8Bit(std::strerror(errno)));
    // The message is built first, because removing the file could overwrite errno.
    QFile::remove(from);
    return false;
}

} // namespace soundings
