/*
 * Builds exception messages: printf-style formatting, removal of the " (Path)" ending, and integer
 * parsing that raises EConvertError.
 */
#include "Exceptions.h"
#include <cstdarg>

Exception::Exception(const QString& message)
    : fMessage(message), fUtf8(message.toUtf8())
{
}

QString Format(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const QString s = QString::vasprintf(fmt, ap);
    va_end(ap);
    return s;
}

QString MessageWithoutFile(const QString& Message, const QString& Path)
{
    const QString named = " (" + Path + ")";
    // Example: "Bad header (a.gif)" with Path "a.gif" gives "Bad header"; a message that names the
    // path anywhere but at its end comes back unchanged.
    return Message.endsWith(named) ? Message.chopped(named.size()) : Message;
}

int StrToInt(const QString& Text)
{
    bool ok = false;
    const int value = Text.trimmed().toInt(&ok);
    if (!ok)
        throw EConvertError(QString("'%1' is not a valid integer value").arg(Text));
    return value;
}
