#pragma once

#include "localsite/localsite.h"

#include <QByteArray>

namespace TestSupport {

// What localsite serves for a path in place of its own answer: `status` with `body`, in its
// usual content type unless one is given.
inline LocalSite::Fault answer(int status, const QByteArray &body = QByteArray(),
                               const QByteArray &contentType = QByteArray())
{
    LocalSite::Fault fault;
    fault.status = status;
    fault.body = body;
    if (!contentType.isEmpty())
        fault.contentType = contentType;
    return fault;
}

// A path that localsite accepts and never answers.
inline LocalSite::Fault neverAnswered()
{
    LocalSite::Fault fault;
    fault.neverAnswer = true;
    return fault;
}

} // namespace TestSupport
