#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace TestSupport {

// What the file holds; empty when it cannot be read.
QByteArray fileBytes(const QString &path);
// Makes `bytes` the whole file; a failure fails the test.
void writeFile(const QString &path, const QByteArray &bytes);
// In hexadecimal, so that a failed comparison prints two short lines.
QByteArray sha1(const QByteArray &bytes);
// Every entry of the directory by name, hidden ones too, once the global pool, which removes
// the rows' locks and leftovers, has nothing left to do.
QStringList entries(const QString &dir);

} // namespace TestSupport
