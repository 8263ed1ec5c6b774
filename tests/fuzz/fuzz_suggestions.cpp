// The suggestion answer: the input is the body of the suggestion service's answer.

#include "fuzzsupport.h"

#include "site/youtubesuggest.h"

#include <QMetaObject>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCoreApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = FuzzSupport::input(data, size);
    YouTubeSuggest suggest;
    int emitted = 0;
    QObject::connect(&suggest, &YouTubeSuggest::ready, &suggest,
                     [&emitted](const QStringList &) { ++emitted; });
    // The body goes straight to the handleNetworkData slot, with no network in between; a direct
    // connection runs the slot before invokeMethod returns, so any ready signal has already been
    // counted.
    const bool invoked = QMetaObject::invokeMethod(&suggest, "handleNetworkData",
                                                   Qt::DirectConnection, Q_ARG(QByteArray, body));
    // invokeMethod returns false when no slot of that name takes a QByteArray, so a renamed slot
    // fails the run instead of testing nothing.
    FuzzSupport::check(invoked, "handleNetworkData(QByteArray) is not a slot");
    FuzzSupport::check(emitted == 1, "not exactly one ready(QStringList) for an answer");
    return 0;
}
