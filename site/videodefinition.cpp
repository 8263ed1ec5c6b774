/*
 * Builds the site's definition tables as function-local statics, each constructed on its first
 * call and returned by reference.
 */
#include "site/videodefinition.h"

const QList<int> &videoDefinitionCodes()
{
    // Lowest definition first; the stream resolution steps down this list from the preferred code.
    static const QList<int> codes {5, 18, 22, 37};
    return codes;
}

const QMap<QString, int> &videoDefinitionCodeMap()
{
    static const QMap<QString, int> map {
        {QStringLiteral("240p"), 5},
        {QStringLiteral("360p"), 18},
        {QStringLiteral("720p"), 22},
        {QStringLiteral("1080p"), 37},
    };
    return map;
}

int videoDefinitionCode(const QString &name)
{
    // An unknown name gives 0, which no listed stream has.
    return videoDefinitionCodeMap().value(name, 0);
}

const QStringList &videoDefinitionNames()
{
    static const QStringList names {QStringLiteral("240p"), QStringLiteral("360p"),
                                    QStringLiteral("720p"), QStringLiteral("1080p")};
    return names;
}

const QStringList &infoVariantSuffixes()
{
    // The empty last suffix makes the final request carry no "el" parameter at all.
    static const QStringList suffixes {QStringLiteral("&el=embedded"), QStringLiteral("&el=vevo"),
                                       QStringLiteral("&el=detailpage"), QString()};
    return suffixes;
}
