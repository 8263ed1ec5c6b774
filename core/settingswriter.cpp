#include "core/settingswriter.h"

#include "core/settingsstore.h"

#include <QTimer>

namespace {

// The entries of one listing arrive over a second or two: one write takes them all.
constexpr int kSettleMs = 2000;

} // namespace

SettingsWriter::SettingsWriter(SettingsStore *store) : store_(store), settle_(new QTimer(this))
{
    settle_->setSingleShot(true);
    settle_->setInterval(kSettleMs);
    connect(settle_, &QTimer::timeout, this, &SettingsWriter::flush);
}

SettingsWriter::~SettingsWriter()
{
    store_->write();
    store_->writerEnded();
}

void SettingsWriter::load()
{
    store_->load();
}

void SettingsWriter::changed()
{
    if (!settle_->isActive())
        settle_->start();
}

void SettingsWriter::flush()
{
    settle_->stop();
    store_->write();
}
