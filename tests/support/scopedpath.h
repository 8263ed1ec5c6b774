#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace TestSupport {

// Sets PATH while it lives and restores it.
class ScopedPath final
{
public:
    explicit ScopedPath(const QString &path) : saved_(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(path));
    }
    ~ScopedPath() { qputenv("PATH", saved_); }

    ScopedPath(const ScopedPath &) = delete;
    ScopedPath &operator=(const ScopedPath &) = delete;

private:
    QByteArray saved_;
};

} // namespace TestSupport
