/*
 * Formats a date-time by walking the pattern once, left to right, and appending to one output
 * string. Quoted text is copied, each run of one letter is counted and mapped to a field, and any
 * other character is copied. The named forms (ddddd, dddddd, t, tt, c) run the formatter again on
 * a fixed pattern at depth 1, where those forms print nothing, so expansion goes no deeper. A flag
 * set after an hour lets a following m or mm mean minutes.
 */
#include "DateFormat.h"
#include <array>

namespace {

const std::array<const char*, 12> kShortMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::array<const char*, 12> kLongMonths{"January", "February", "March", "April", "May", "June",
                                               "July", "August", "September", "October", "November", "December"};
const std::array<const char*, 7> kShortDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const std::array<const char*, 7> kLongDays{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

constexpr const char* kShortDate = "m/d/yyyy";
constexpr const char* kLongDate = "dddd, mmmm d, yyyy";
constexpr const char* kShortTime = "h:nn ampm";
constexpr const char* kLongTime = "h:nn:ss ampm";

QString Pad(int v, int width)
{
    // Pads with zeros but never truncates, so Pad(2024, 2) stays "2024".
    return QString::number(v).rightJustified(width, QLatin1Char('0'));
}

class Formatter {
public:
    explicit Formatter(const QDateTime& dt) : fDate(dt.date()), fTime(dt.time()) {}

    void Run(const QString& f, int depth)
    {
        // Hours print on a 12-hour clock when the pattern has an am/pm marker anywhere.
        const QString lower = f.toLower();
        // Computed per Run over the whole pattern, quoted text included. Nested runs compute it
        // from their own pattern, so the built-in time patterns with ampm always use 12 hours.
        const bool clock12 = lower.contains("am/pm") || lower.contains("a/p") || lower.contains("ampm");
        bool afterHour = false;
        int i = 0;
        const int n = int(f.size());
        // Counts the letters equal to c, ignoring case, from i onward without moving i.
        auto count = [&](QChar c) {
            int k = 0;
            while (i + k < n && f[i + k].toLower() == c)
                ++k;
            return k;
        };
        while (i < n) {
            const QChar c = f[i];
            const QChar l = c.toLower();
            if (c == '\'' || c == '"') {
                // An unclosed quote copies the rest of the pattern. For "'at' h", end is 3, "at"
                // is copied and i resumes at 4.
                const int end = f.indexOf(c, i + 1);
                const int stop = end < 0 ? n : end;
                fOut += f.mid(i + 1, stop - i - 1);
                i = stop + 1;
                continue;
            }
            if (l == 'a') {
                if (f.mid(i, 5).compare("am/pm", Qt::CaseInsensitive) == 0) {
                    const QString s = f.mid(i, 5);
                    const bool pm = fTime.hour() >= 12;
                    // The marker keeps the case of its letters.
                    fOut += pm ? s.mid(3, 2) : s.mid(0, 2);
                    i += 5;
                    continue;
                }
                if (f.mid(i, 3).compare("a/p", Qt::CaseInsensitive) == 0) {
                    const QString s = f.mid(i, 3);
                    fOut += fTime.hour() >= 12 ? s[2] : s[0];
                    i += 3;
                    continue;
                }
                if (f.mid(i, 4).compare("ampm", Qt::CaseInsensitive) == 0) {
                    fOut += fTime.hour() >= 12 ? "PM" : "AM";
                    i += 4;
                    continue;
                }
                // A lone a starts no marker and is copied as is.
                fOut += c;
                ++i;
                continue;
            }
            int k;
            switch (l.unicode()) {
            case 'd':
                k = count('d');
                i += k;
                // Qt numbers Sunday 7, so % 7 maps it to index 0 of the day names. Five d's expand
                // to the short date and six or more to the long date, only at depth 0.
                if (k == 1 || k == 2)
                    fOut += Pad(fDate.day(), k);
                else if (k == 3)
                    fOut += kShortDays[std::size_t(fDate.dayOfWeek() % 7)];
                else if (k == 4)
                    fOut += kLongDays[std::size_t(fDate.dayOfWeek() % 7)];
                else if (depth == 0)
                    Run(k == 5 ? kShortDate : kLongDate, depth + 1);
                break;
            case 'm':
                k = count('m');
                i += k;
                // After an hour, even across ":" or " ", m or mm means minutes, so "h:mm" at 9:05
                // gives "9:05". Three or more m's are always a month name.
                if (afterHour && k <= 2)
                    fOut += Pad(fTime.minute(), k);
                else if (k <= 2)
                    fOut += Pad(fDate.month(), k);
                else if (k == 3)
                    fOut += kShortMonths[std::size_t(fDate.month() - 1)];
                else
                    fOut += kLongMonths[std::size_t(fDate.month() - 1)];
                afterHour = false;
                break;
            case 'y':
                k = count('y');
                i += k;
                // One or two y's give the last two digits (2024 gives "24"); three or more give
                // the year padded to four digits.
                fOut += k <= 2 ? Pad(fDate.year() % 100, 2) : Pad(fDate.year(), 4);
                break;
            case 'h': {
                k = count('h');
                i += k;
                int h = fTime.hour();
                // On a 12-hour clock, hours 0 and 12 show as 12 and hour 13 as 1.
                if (clock12) {
                    h %= 12;
                    if (h == 0)
                        h = 12;
                }
                fOut += Pad(h, k >= 2 ? 2 : 1);
                afterHour = true;
                // continue skips the reset below, so the hour context survives into the next
                // character.
                continue;
            }
            case 'n':
                k = count('n');
                i += k;
                fOut += Pad(fTime.minute(), k >= 2 ? 2 : 1);
                break;
            case 's':
                k = count('s');
                i += k;
                fOut += Pad(fTime.second(), k >= 2 ? 2 : 1);
                break;
            case 'z':
                k = count('z');
                i += k;
                // z and zz print milliseconds unpadded; zzz or more pad them to three digits.
                fOut += Pad(fTime.msec(), k >= 3 ? 3 : 1);
                break;
            case 't':
                k = count('t');
                i += k;
                if (depth == 0)
                    Run(k == 1 ? kShortTime : kLongTime, depth + 1);
                break;
            case 'c':
                ++i;
                if (depth == 0) {
                    Run(kShortDate, depth + 1);
                    // The time is added unless the value is exactly midnight. For 5 March 2024,
                    // 00:00 gives "3/5/2024", and 14:30 gives "3/5/2024 2:30:00 PM".
                    if (fTime != QTime(0, 0)) {
                        fOut += ' ';
                        Run(kLongTime, depth + 1);
                    }
                }
                break;
            default:
                fOut += c;
                ++i;
                // Separators between an hour and its minutes keep the minutes reading.
                if (c != ':' && c != ' ')
                    afterHour = false;
                continue;
            }
            // Any other field ends the hour context, so in "h n m" the m is a month.
            if (l != 'h')
                afterHour = false;
        }
    }

    // Public so FormatDateTime can read it; nested runs append to the same string.
    QString fOut;

private:
    QDate fDate;
    QTime fTime;
};

} // namespace

QString FormatDateTime(const QString& Format, const QDateTime& DateTime)
{
    Formatter f(DateTime);
    f.Run(Format, 0);
    return f.fOut;
}
