#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QLockFile;

// A lock on a file's name against other instances of the program, in the form of Qt's own
// lock files, that keeps no file open while it is held. A lock file whose process still runs
// is never taken by QLockFile, so the file at the name is all that a held lock needs; the
// descriptor that QLockFile keeps would make a list of many rows run out of files.
class NameLock final
{
public:
    enum class Outcome { Taken, HeldElsewhere, Failed };

    // `path` is the lock file's own name.
    explicit NameLock(const QString &path);
    ~NameLock();

    NameLock(const NameLock &) = delete;
    NameLock &operator=(const NameLock &) = delete;

    // Takes the lock unless a running program holds it; a lock left by an ended one is taken
    // over.
    Outcome tryLock();
    bool isLocked() const { return locked_; }
    // The lock file this lock made still stands at its name.
    bool isInPlace() const;
    // Removes the lock file, when it is still the one this lock made.
    void unlock();
    // Lets go of a lock whose file is gone, without touching its name.
    void forget();

private:
    Outcome create();

    QString path_;
    bool locked_ = false;
    quint64 device_ = 0;
    quint64 inode_ = 0;
    std::unique_ptr<QLockFile> heldLock_; // where Qt's own lock must hold it
};
