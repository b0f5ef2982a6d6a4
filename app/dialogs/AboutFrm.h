#pragma once
// The about box: the program's name and version, and links to its site and its authors.
#include <QDialog>
#include <QLabel>
#include <QUrl>

class QTabWidget;
class QPushButton;

// A link drawn underlined in blue that turns red while pressed and opens its address on release.
class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    TLinkLabel(const QString& caption, const QUrl& target, QWidget* parent = nullptr);
    QUrl Target;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void SetFontColor(const QColor& color);
};

// The program's web site and its author's mail address.
inline constexpr const char* HomePageUrl = "https://www.quorvantile.org/";
inline constexpr const char* DownloadPageUrl = "https://www.quorvantile.org/download/";
inline constexpr const char* AuthorMail = "author@quorvantile.org";

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* owner = nullptr);

    QTabWidget* PageControl1;
    QLabel* lblProductName;
    QPushButton* btnOK;

private:
    void FormCreate();
};

// Entry point of the about box: created on demand over the window it is asked from (none from
// the notification area), shown modally, freed.
void ShowAboutBox(QWidget* owner = nullptr);
