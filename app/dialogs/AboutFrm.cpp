/*
 * Builds the about dialog. Its first tab shows the program's icon, name, description and two
 * links, and two further tabs are made by page(), each with wrapped text above link labels.
 * TLinkLabel is a QLabel drawn underlined with a pointing cursor. It changes colour while the left
 * button is held and opens its target with ShellOpen on a left release inside itself. The
 * constructor lays everything out, then calls FormCreate to fill in the title and product name,
 * and only then fixes the size, so the product name counts in the size hint.
 */
#include "AboutFrm.h"
#include "app/MainWin.h"
#include "vocabulary/SharedConstants.h"
#include "platform/Colors.h"
#include "platform/ShellOpen.h"
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

TLinkLabel::TLinkLabel(const QString& caption, const QUrl& target, QWidget* parent)
    : QLabel(caption, parent)
    , Target(target)
{
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    setToolTip(target.toString());
    SetFontColor(ColorToQColor(0xFF0000)); // blue as the program stores colours
}

void TLinkLabel::SetFontColor(const QColor& color)
{
    // Only WindowText is set, the colour a QLabel draws its text in; the rest of the palette stays
    // as inherited.
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
}

void TLinkLabel::mousePressEvent(QMouseEvent* event)
{
    // Only a left press changes the colour, but every release below restores the link colour,
    // whichever button was used.
    if (event->button() == Qt::LeftButton)
        SetFontColor(ColorToQColor(0x0000FF));
    QLabel::mousePressEvent(event);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    SetFontColor(ColorToQColor(0xFF0000));
    QLabel::mouseReleaseEvent(event);
    // The target opens only on a left release still over the label, so dragging off before
    // releasing cancels it; the colour has already been restored either way.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        ShellOpen(Target);
}

namespace {
QWidget* page(const QString& text, const QList<QPair<QString, QUrl>>& links)
{
    // The widget is returned without a parent; addTab reparents it to the tab widget, which then
    // owns it and its children.
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    l->addWidget(label);
    for (const auto& link : links)
        l->addWidget(new TLinkLabel(link.first, link.second));
    l->addStretch();
    return w;
}

QUrl mail(const QString& address)
{
    return QUrl("mailto:" + address);
}
} // namespace

TAboutForm::TAboutForm(QWidget* owner)
    : QDialog(owner)
{
    setObjectName("AboutForm");
    // These flags give only a title, system menu and close button, with no minimise or maximise
    // buttons.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    layout->addWidget(PageControl1);

    auto* program = new QWidget;
    auto* pl = new QHBoxLayout(program);
    auto* icon = new QLabel;
    icon->setPixmap(TMainWindow::ProgramIcon().pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    pl->addWidget(icon);
    auto* col = new QVBoxLayout;
    lblProductName = new QLabel;
    lblProductName->setObjectName("lblProductName");
    QFont big = lblProductName->font();
    // The product name is drawn in bold at one and a half times the default point size.
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    lblProductName->setFont(big);
    col->addWidget(lblProductName);
    auto* blurb = new QLabel("A wallpaper changer for the notification area: themes of picture folders, "
                             "desktop objects drawn over every wallpaper.");
    blurb->setWordWrap(true);
    col->addWidget(blurb);
    col->addWidget(new TLinkLabel(AuthorMail, mail(AuthorMail)));
    col->addWidget(new TLinkLabel(HomePageUrl, QUrl(HomePageUrl)));
    col->addStretch();
    // Stretch factor 1 gives the text column all spare width, leaving the icon at its pixmap's
    // size.
    pl->addLayout(col, 1);
    PageControl1->addTab(program, "Quorvantile");
    PageControl1->addTab(page("The bitmap and layer engine, the tree control and the GIF codec that Quorvantile "
                              "is built on were written for it by its own developers.",
                              {{"engine@quorvantile.org", mail("engine@quorvantile.org")},
                               {"https://www.quorvantile.org/engine/", QUrl("https://www.quorvantile.org/engine/")}}),
                         "Credits");
    PageControl1->addTab(page("Thanks to everyone who sent pictures for the sample themes and reported problems.",
                              {{"thanks@quorvantile.org", mail("thanks@quorvantile.org")},
                               {"https://www.quorvantile.org/thanks/", QUrl("https://www.quorvantile.org/thanks/")}}),
                         "Thanks");

    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    layout->addLayout(buttons);
    // FormCreate must follow the layout, because it writes to lblProductName and PageControl1,
    // which exist only from here on.
    FormCreate();
    // A dialog's border: its size is its own, which also has a tiling compositor float it.
    setFixedSize(sizeHint().expandedTo(QSize(420, 260)));
    // Centres the dialog on the primary screen; with no screen it stays wherever the window
    // manager places it.
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->geometry().center() - rect().center());
}

void TAboutForm::FormCreate()
{
    const QString title = ApplicationTitle();
    setWindowTitle(Format(Msg::AboutCaption, qUtf8Printable(title)));
    lblProductName->setText(title);
    // Opens on the first tab, the program page.
    PageControl1->setCurrentIndex(0);
}

void ShowAboutBox(QWidget* owner)
{
    // The form lives on the stack, so exec blocks until the dialog closes and the form is freed
    // when the function returns.
    TAboutForm form(owner);
    form.exec();
}
