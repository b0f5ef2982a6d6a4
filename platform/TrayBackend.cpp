#include "TrayBackend.h"
#include <QSystemTrayIcon>
#include <cstdio>

TSystemTrayBackend::TSystemTrayBackend()
    : fIcon(new QSystemTrayIcon(this))
{
    // Each press is reported at once; the click timing is the component's business.
    connect(fIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
        case QSystemTrayIcon::Trigger:
            emit LeftDown();
            break;
        case QSystemTrayIcon::DoubleClick:
            emit DoubleClick();
            break;
        case QSystemTrayIcon::Context:
            emit RightDown();
            break;
        default:
            break;
        }
    });
}

TSystemTrayBackend::~TSystemTrayBackend()
{
    fIcon->hide();
}

bool TSystemTrayBackend::Add(const QIcon& icon, const QString& tip)
{
    fIcon->setIcon(icon);
    fIcon->setToolTip(tip);
    // Shown even without a host: the icon is embedded as soon as one starts.
    fIcon->show();
    if (QSystemTrayIcon::isSystemTrayAvailable())
        return true;
    std::fprintf(stderr, "Quorvantile: no notification area was found on this desktop; "
                         "the icon will appear when one starts.\n");
    std::fflush(stderr);
    return false;
}

void TSystemTrayBackend::ModifyTip(const QString& tip)
{
    fIcon->setToolTip(tip);
}

void TSystemTrayBackend::ModifyIcon(const QIcon& icon)
{
    fIcon->setIcon(icon);
}

void TSystemTrayBackend::Remove()
{
    fIcon->hide();
}

QRect TSystemTrayBackend::Geometry() const
{
    return fIcon->geometry();
}

namespace {
TrayBackendFactory& factorySlot()
{
    static TrayBackendFactory f;
    return f;
}
} // namespace

std::unique_ptr<TTrayBackend> CreateTrayBackend()
{
    if (factorySlot())
        return factorySlot()();
    return std::make_unique<TSystemTrayBackend>();
}

TrayBackendFactory SetTrayBackendFactory(TrayBackendFactory factory)
{
    TrayBackendFactory old = std::move(factorySlot());
    factorySlot() = std::move(factory);
    return old;
}
