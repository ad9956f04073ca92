#pragma once
// Finds the spy library next to the test and reaches its state.

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include "ZelphSpy.h"

namespace hubtest {

inline ZelphSpyState* spy()
{
    static QLibrary lib(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("ZelphSpy")));
    if (!lib.isLoaded() && !lib.load())
        return nullptr;
    auto fn = reinterpret_cast<ZelphSpyStateFn>(lib.resolve("zelphSpyState"));
    return fn ? fn() : nullptr;
}

template <typename T> T spyParam(int offset)
{
    T v {};
    std::memcpy(&v, spy()->lastParameters + offset, sizeof(T));
    return v;
}

} // namespace hubtest
