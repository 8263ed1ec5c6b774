#pragma once

#include <QString>

// The name of a row's MP3 file: the usable title, with the first free "-N" when a file or
// another row in the list holds the plain name. The row holds its name against the other
// rows for as long as it lives.
class Mp3Name final
{
public:
    explicit Mp3Name(const QString &baseName);
    ~Mp3Name();

    Mp3Name(const Mp3Name &) = delete;
    Mp3Name &operator=(const Mp3Name &) = delete;

    // The name without its ending, the "-N" included.
    QString name() const { return name_; }
    QString fileName() const;
    // The absolute path of the name in `dir`.
    QString pathIn(const QString &dir) const;

    // Takes the plain name when its file in `dir` is free, else the first free "-N"; a
    // recheck goes on from the "-N" taken before. True when the name changed.
    bool choose(const QString &dir, bool recheck);

private:
    QString withSuffix(int suffix) const;
    QString pathOf(const QString &dir, const QString &name) const;

    QString baseName_; // the usable name, before any "-N" suffix
    int suffix_ = 0; // the "-N" of name_, 0 for none
    QString name_;
    QString claimed_; // the MP3 path this row holds against the other rows
};
