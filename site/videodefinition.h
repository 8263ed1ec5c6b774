#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The site's stream definitions and their format codes ("240p" is 5, "360p" 18, "720p" 22,
// "1080p" 37). Each list is built on first use and kept until the process ends.

// The format codes, lowest definition first.
const QList<int> &videoDefinitionCodes();
// Definition name to format code.
const QMap<QString, int> &videoDefinitionCodeMap();
// The format code of a definition name; 0 for a name that is not a definition.
int videoDefinitionCode(const QString &name);
// The definition names, lowest first.
const QStringList &videoDefinitionNames();

// What a video-information request appends for each of its variants, in the order tried.
const QStringList &infoVariantSuffixes();
