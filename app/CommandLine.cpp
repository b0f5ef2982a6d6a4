#include "CommandLine.h"

namespace {
bool hasSwitch(const QStringList& args, QChar letter)
{
    for (const QString& a : args)
        if (a.size() == 2 && (a[0] == '-' || a[0] == '/') && a[1].toLower() == letter)
            return true;
    return false;
}
} // namespace

TCommandLine ParseCommandLine(const QStringList& args)
{
    TCommandLine cl;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i].toLower() == "-file") {
            cl.HasFile = true;
            cl.Path = i + 1 < args.size() ? args[i + 1] : QString();
            break;
        }
    }
    cl.Display = hasSwitch(args, 't') ? 1 : hasSwitch(args, 'c') ? 0 : 2;
    return cl;
}
