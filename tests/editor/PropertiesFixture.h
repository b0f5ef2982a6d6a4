#pragma once
// An inspector that lists one object of each class and counts their refreshes.
#include "editor/DeskInspectorFrm.h"
#include <QTest>
#include <gtest/gtest.h>
#include <vector>

class PropertiesFixture : public ::testing::Test {
protected:
    TDeskInspectorForm form{nullptr, nullptr};
    TCalendarSettings calendar;
    TBitmapObjSettings picture;
    TTextObjSettings text;
    int refreshes = 0;

    std::vector<TBaseObjectSettings*> Objects() { return {&calendar, &picture, &text}; }
    // Lists the objects and shows the window at W x H.
    void ShowForm(int w, int h)
    {
        for (TBaseObjectSettings* o : Objects()) {
            o->OnRefresh = [this](TObject*) { ++refreshes; };
            form.AddDeskItem(o);
        }
        form.resize(w, h);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
};
