#pragma once
// The exception base: every error of the program is an Exception that reports
// its class name, so code that tests for a class compares names exactly.
#include <QByteArray>
#include <QString>
#include <exception>

class Exception : public std::exception {
public:
    explicit Exception(const QString& message);
    ~Exception() override = default;

    virtual const char* className() const { return "Exception"; }
    const QString& message() const { return fMessage; }
    const char* what() const noexcept override { return fUtf8.constData(); }

    // The file an error is about (a picture that failed to decode); empty when none.
    const QString& fileName() const { return fFileName; }
    void setFileName(const QString& path) { fFileName = path; }

private:
    QString fMessage;
    QByteArray fUtf8;
    QString fFileName;
};

#define QUORV_DECLARE_EXCEPTION(Name, Base)                                    \
    class Name : public Base {                                                 \
    public:                                                                    \
        using Base::Base;                                                      \
        const char* className() const override { return #Name; }               \
    };

// Raised for text that does not convert (numbers, colours, dates).
QUORV_DECLARE_EXCEPTION(EConvertError, Exception)
// Raised by the store for a value of the wrong type or a failed write.
QUORV_DECLARE_EXCEPTION(ERegistryException, Exception)
// Raised when memory for a resource cannot be had.
QUORV_DECLARE_EXCEPTION(EOutOfResources, Exception)
// Raised when memory for data (a decoded picture) cannot be had.
QUORV_DECLARE_EXCEPTION(EOutOfMemory, Exception)
// The silent exception: ends an operation on purpose (a progress handler cancelling it).
QUORV_DECLARE_EXCEPTION(EAbort, Exception)
// Raised for an index outside a list (layers, the tree's format lists).
QUORV_DECLARE_EXCEPTION(EListError, Exception)
// Raised when an object is not of the class a caller requires ("Invalid class typecast").
QUORV_DECLARE_EXCEPTION(EInvalidCast, Exception)

// printf-style formatting for messages; %s takes QString arguments via qUtf8Printable at the call.
QString Format(const char* fmt, ...);

// Message without the " (Path)" that the picture readers end theirs with, for a text that names
// the file already.
QString MessageWithoutFile(const QString& Message, const QString& Path);

// Text as a 32-bit integer (blanks around it allowed); anything else raises EConvertError
// "'<text>' is not a valid integer value".
int StrToInt(const QString& Text);
