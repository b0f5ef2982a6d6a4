#pragma once
// An active window with a string tree and a line edit beside it to take the focus away.
#include "tree/VirtualTrees.h"
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

struct TreeWindow {
    QWidget window;
    TVirtualStringTree* t = new TVirtualStringTree(&window);
    QLineEdit* other = new QLineEdit(&window);
    std::vector<PVirtualNode> rows;
    TreeWindow()
    {
        window.resize(320, 260);
        t->setGeometry(0, 0, 300, 200);
        t->setFrameStyle(QFrame::NoFrame);
        other->setGeometry(0, 220, 100, 24);
    }
    // Fills the tree with Count rows and shows the window with the focus in the tree.
    void Show(int Count)
    {
        t->SetRootNodeCount(Cardinal(Count));
        for (PVirtualNode n = t->GetFirst(); n; n = n->NextSibling)
            rows.push_back(n);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        t->setFocus();
    }
    QPoint Label(int row) const { return QPoint(18 + 4 + 10, row * 18 + 9); }
};
