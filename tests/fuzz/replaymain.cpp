// Runs a fuzz target's inputs once each, without libFuzzer: the seed corpus and every
// reproducer kept in it become an ordinary test of the suite, with any compiler.

#include "fuzzsupport.h"

#include <QFile>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QStringList paths;
    for (int i = 1; i < argc; ++i)
        paths.append(QString::fromLocal8Bit(argv[i]));

    LLVMFuzzerInitialize(&argc, &argv);

    const QStringList files = FuzzSupport::inputFiles(paths);
    if (files.isEmpty()) {
        std::fprintf(stderr, "no inputs found\n");
        return 1;
    }
    for (const QString &file : files) {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(file));
            return 1;
        }
        const QByteArray bytes = in.readAll();
        std::fprintf(stderr, "input %s (%lld bytes)\n", qPrintable(file),
                     static_cast<long long>(bytes.size()));
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.constData()),
                               static_cast<size_t>(bytes.size()));
    }
    std::printf("%lld inputs ran\n", static_cast<long long>(files.size()));
    return 0;
}
