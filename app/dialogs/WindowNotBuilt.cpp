/*
 * Tells the user that a window is absent, both on standard error and in a modal information box,
 * and names the registry file where the options and themes are kept.
 */
#include "WindowNotBuilt.h"
#include "platform/Registry.h"
#include <QMessageBox>
#include <cstdio>

void ReportWindowNotBuilt(const QString& what)
{
    const QString text = QString("The %1 is not part of this version of Quorvantile.\n"
                                 "The options and themes are kept in %2.")
                             .arg(what, TRegistry::FileName());
    std::fprintf(stderr, "quorvantile: %s\n", qUtf8Printable(text));
    QMessageBox box(QMessageBox::Information, "Quorvantile", text, QMessageBox::Ok);
    box.exec();
}
