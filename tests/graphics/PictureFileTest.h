#pragma once
// A test that writes picture files of its own making into a private folder.
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class PictureFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Writes Data as Name in the folder, replacing what was there; returns the path.
    QString write(const QString& name, const QByteArray& data)
    {
        const QString p = dir.filePath(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return p;
    }
};
