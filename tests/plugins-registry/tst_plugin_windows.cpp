// The "Filters" window and the "Filter configuration" dialog, offscreen, driven with
// clicks, double clicks and keys over real test plug-ins.
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>
#include <QtTest>
#include <fstream>

#include "plugins/pluginblocks.h"
#include "plugintest.h"
#include "qmtest.h"

namespace {

using Rows = QList<int>;

QStringList found() {
    return pt::entries(PIConfForm->Found);
}

QStringList used() {
    return pt::entries(PIConfForm->Used);
}

void click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

// Shows the "Filters" window the way the user does, from the main window.
void openFilters() {
    click(Main->PIConfig);
    QVERIFY(QTest::qWaitForWindowExposed(PIConfForm));
}

int rowOf(QListWidget* list, const QString& text) {
    return int(pt::entries(list).indexOf(text));
}

Rows checkedBoxes(const TFilterConfForm* d) {
    Rows boxes;
    for (int k = 1; k <= 32; ++k)
        if (d->TagBool[k]->isChecked())
            boxes << k;
    return boxes;
}

bool inBooleansMode(const TFilterConfForm* d) {
    return d->BoolTags->isChecked() && !d->IntTag->isChecked() && !d->TagInt->isEnabled() &&
           d->PanelBool->isEnabled() && d->TagBool[1]->isEnabled();
}

void pressEsc(QWidget* window) {
    QWidget* f = QApplication::focusWidget();
    QTest::keyClick(f && window->isAncestorOf(f) ? f : window, Qt::Key_Escape);
}

void typeInteger(TFilterConfForm* d, const QString& text) {
    click(d->IntTag);
    QTest::mouseClick(d->TagInt, Qt::LeftButton);
    QTest::keyClick(d->TagInt, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(d->TagInt, text);
}

// Opens the dialog for the Found entry named name (click, then the blank button).
bool configure(const QString& name, const std::function<void(TFilterConfForm*)>& act) {
    const int row = rowOf(PIConfForm->Found, name);
    if (row < 0)
        return false;
    pt::clickEntry(PIConfForm->Found, row);
    return pt::withDialog([] { click(PIConfForm->ConfigLeft); }, act);
}

std::int32_t tagsOf(const char* name) {
    return Main->FindPlugIn(name)->Config.Tags;
}

std::string addInfosOf(const char* name) {
    return FixedTextOf(Main->FindPlugIn(name)->Config.AddInfos);
}

} // namespace

class TstPluginWindows : public QObject {
    Q_OBJECT
private slots:
    void init() { pt::resetFolder(); }

    void filtersWindowAsLaidOut();
    void movesBetweenAndWithinTheLists();
    void descriptionOnEverySelection();
    void configurationReachesTheSelectedPlugIn();
    void dialogAsLaidOut();
    void tagsBetweenBoxesAndInteger();
    void cancelEscAndCloseBoxChangeNothing();
    void additionalInfos();
    void eachPlugInKeepsItsOwnSettings();
};

void TstPluginWindows::filtersWindowAsLaidOut() {
    QVERIFY(pt::install("alpha"));
    qmtest::Windows w;
    TPIConfForm* f = PIConfForm;
    QVERIFY(!f->isVisible());
    openFilters();
    QCOMPARE(f->windowTitle(), QString("Filters"));
    QCOMPARE(f->size(), QSize(465, 380));
    // Centred on the main window; at the first showing the frame is not known yet when the
    // window is placed, which may put it off by up to that frame's width.
    QVERIFY((f->frameGeometry().center() - Main->frameGeometry().center()).manhattanLength() <= 4);
    QCOMPARE(f->Label1->text(), QString("Found:"));
    QCOMPARE(f->Label1->pos(), QPoint(8, 8));
    QCOMPARE(f->Label2->text(), QString("Applied:"));
    QCOMPARE(f->Label2->pos(), QPoint(256, 8));

    const struct {
        QWidget* widget;
        QRect geometry;
    } layout[] = {
        {f->Found, {8, 32, 201, 201}},      {f->Used, {256, 32, 201, 201}},
        {f->ToLeft, {216, 40, 33, 25}},     {f->AllToLeft, {216, 72, 33, 25}},
        {f->ToRight, {216, 168, 33, 25}},   {f->AllToRight, {216, 200, 33, 25}},
        {f->LeftUp, {8, 240, 23, 22}},      {f->LeftDown, {40, 240, 23, 22}},
        {f->ConfigLeft, {72, 240, 23, 22}}, {f->RightUp, {256, 240, 23, 22}},
        {f->RightDown, {288, 240, 23, 22}}, {f->ConfigRight, {320, 240, 23, 22}},
        {f->Desc, {8, 272, 449, 65}},       {f->BitBtn1, {384, 348, 75, 25}},
    };
    for (const auto& c : layout)
        QVERIFY2(c.widget->geometry() == c.geometry, qPrintable(c.widget->objectName()));
    QCOMPARE(f->ToLeft->text(), QString("<"));
    QCOMPARE(f->AllToLeft->text(), QString("<<"));
    QCOMPARE(f->ToRight->text(), QString(">"));
    QCOMPARE(f->AllToRight->text(), QString(">>"));
    QCOMPARE(f->BitBtn1->text(), QString("&Fermer"));
    QVERIFY(!f->BitBtn1->icon().isNull());
    for (QListWidget* list : {f->Found, f->Used}) {
        QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
        QVERIFY(!list->isSortingEnabled());
    }
    QCOMPARE(f->Found->visualItemRect(f->Found->item(0)).height(), 13);
    // Speed buttons: reached by Tab, not focused by a click; arrows on four, neither
    // caption nor picture on two.
    for (QToolButton* b : {f->LeftUp, f->LeftDown, f->RightUp, f->RightDown}) {
        QCOMPARE(b->focusPolicy(), Qt::TabFocus);
        QVERIFY(!b->icon().isNull());
        QCOMPARE(b->iconSize(), QSize(16, 16));
    }
    for (QToolButton* b : {f->ConfigLeft, f->ConfigRight}) {
        QCOMPARE(b->focusPolicy(), Qt::TabFocus);
        QVERIFY(b->icon().isNull());
        QVERIFY(b->text().isEmpty());
    }
    QVERIFY(f->Desc->isReadOnly());
    QCOMPARE(f->Desc->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(f->Desc->frameShape(), QFrame::NoFrame);

    // Tab order as on screen: Found, <, <<, >, >>, Used, the buttons under the lists, Desc,
    // Close, and round again.
    f->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f));
    f->Found->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f->Found));
    const QList<QWidget*> order = {
        f->ToLeft,     f->AllToLeft, f->ToRight,   f->AllToRight,  f->Used, f->LeftUp,  f->LeftDown,
        f->ConfigLeft, f->RightUp,   f->RightDown, f->ConfigRight, f->Desc, f->BitBtn1, f->Found};
    for (QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY2(QApplication::focusWidget() == next, qPrintable(next->objectName()));
    }

    // Close hides the window; its lists are there at the next showing.
    pt::clickEntry(f->Found, 0);
    click(f->ToRight);
    click(f->BitBtn1);
    QVERIFY(!f->isVisible());
    QVERIFY(Main->isVisible());
    openFilters();
    QCOMPARE(used(), QStringList{"Alpha"});
    QCOMPARE(f->frameGeometry().center(), Main->frameGeometry().center());
}

void TstPluginWindows::movesBetweenAndWithinTheLists() {
    for (const char* lib : {"alpha", "beta", "reverser"})
        QVERIFY(pt::install(lib));
    qmtest::Windows w;
    openFilters();
    TPIConfForm* f = PIConfForm;
    const QStringList start = found();
    QCOMPARE(start.size(), 3);
    const QString p = start[0], q = start[1], r = start[2];

    // With nothing selected, ">" and "<" change nothing.
    click(f->ToRight);
    click(f->ToLeft);
    QCOMPARE(found(), start);
    QVERIFY(used().isEmpty());

    // ">>" takes the entries from the last to the first: they arrive reversed; "<<" too.
    click(f->AllToRight);
    QVERIFY(found().isEmpty());
    QCOMPARE(used(), (QStringList{r, q, p}));
    click(f->AllToLeft);
    QCOMPARE(found(), start);
    QVERIFY(used().isEmpty());

    // ">" puts the selected entry last in "Applied:"; nothing stays selected in "Found:".
    // The description that selecting it showed stays through the moves.
    pt::clickEntry(f->Found, 1);
    const QString shown = f->Desc->toPlainText();
    QVERIFY(!shown.isEmpty());
    click(f->ToRight);
    QCOMPARE(found(), (QStringList{p, r}));
    QCOMPARE(used(), QStringList{q});
    QVERIFY(f->Found->selectedItems().isEmpty());
    click(f->AllToRight);
    QCOMPARE(used(), (QStringList{q, r, p}));
    QVERIFY(found().isEmpty());
    QCOMPARE(f->Desc->toPlainText(), shown);

    // Up moves the selected entry one place and the selection is gone, so pressing again
    // does nothing until the user selects again.
    pt::clickEntry(f->Used, 2);
    click(f->RightUp);
    QCOMPARE(used(), (QStringList{q, p, r}));
    QVERIFY(f->Used->selectedItems().isEmpty());
    click(f->RightUp);
    QCOMPARE(used(), (QStringList{q, p, r}));
    // The top entry cannot go up, the bottom one cannot go down; the selection stays.
    pt::clickEntry(f->Used, 0);
    click(f->RightUp);
    QCOMPARE(used(), (QStringList{q, p, r}));
    QCOMPARE(pt::selectedTexts(f->Used), QStringList{q});
    click(f->RightDown);
    QCOMPARE(used(), (QStringList{p, q, r}));
    QVERIFY(f->Used->selectedItems().isEmpty());
    click(f->RightDown);
    QCOMPARE(used(), (QStringList{p, q, r}));
    pt::clickEntry(f->Used, 2);
    click(f->RightDown);
    QCOMPARE(used(), (QStringList{p, q, r}));
    QCOMPARE(pt::selectedTexts(f->Used), QStringList{r});

    // "<" from "Applied:", then the left arrows over "Found:"; a list of one stays as it is.
    click(f->ToLeft);
    QCOMPARE(used(), (QStringList{p, q}));
    QCOMPARE(found(), QStringList{r});
    QVERIFY(f->Used->selectedItems().isEmpty());
    pt::clickEntry(f->Found, 0);
    click(f->LeftUp);
    click(f->LeftDown);
    QCOMPARE(found(), QStringList{r});
    click(f->AllToLeft);
    QCOMPARE(found(), (QStringList{r, q, p}));
    pt::clickEntry(f->Found, 0);
    click(f->LeftDown);
    QCOMPARE(found(), (QStringList{q, r, p}));
    QVERIFY(f->Found->selectedItems().isEmpty());
    pt::clickEntry(f->Found, 2);
    click(f->LeftUp);
    QCOMPARE(found(), (QStringList{q, p, r}));

    // The small buttons work from the keyboard as well: Tab reaches "down" under "Found:"
    // (past the buttons between the lists and "Applied:"), Space presses it.
    f->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f));
    pt::clickEntry(f->Found, 1);
    f->Found->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f->Found));
    for (int i = 0; i < 7; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f->LeftDown));
    QTest::keyClick(f->LeftDown, Qt::Key_Space);
    QCOMPARE(found(), (QStringList{q, r, p}));
    pt::clickEntry(f->Found, 2);
    click(f->LeftUp);
    QCOMPARE(found(), (QStringList{q, p, r}));

    // Moved entries still name their plug-ins: the chain runs them in the new order.
    click(f->AllToRight);
    QCOMPARE(used(), (QStringList{r, p, q}));
    std::ofstream(ProgramDir() + "tmp") << "x";
    pt::clearEvents();
    QCOMPARE(pt::runChain(ProgramDir() + "tmp").kind, TFilterOutcome::Kind::Completed);
    QStringList ran;
    for (const pt::Event& e : pt::eventsOf('F'))
        ran << QString::fromStdString(Main->FindPlugIn(e.tag == "alpha"  ? "Alpha"
                                                       : e.tag == "beta" ? "Beta"
                                                                         : "Reverser")
                                          ->Name);
    QCOMPARE(ran, (QStringList{r, p, q}));
}

void TstPluginWindows::descriptionOnEverySelection() {
    for (const char* lib : {"alpha", "nulldesc", "twin_a", "twin_b", "shifty"})
        QVERIFY(pt::install(lib));
    qmtest::Windows w;
    openFilters();
    TPIConfForm* f = PIConfForm;
    QVERIFY(f->Desc->toPlainText().isEmpty());
    const int alpha = rowOf(f->Found, "Alpha");
    QVERIFY(alpha >= 0);

    // A click fetches the description; CR LF shows as a line break.
    pt::clearEvents();
    pt::clickEntry(f->Found, alpha);
    QCOMPARE(f->Desc->toPlainText(), QString("Alpha records what it receives.\nSecond line."));
    QCOMPARE(f->Desc->document()->blockCount(), 2);
    QCOMPARE(pt::trace(pt::readEvents()), QStringList{"D:alpha"});
    // Selecting the same entry again asks again.
    pt::clickEntry(f->Found, alpha);
    QCOMPARE(pt::trace(pt::readEvents()), (QStringList{"D:alpha", "D:alpha"}));

    // The keyboard selects as well: every change of entry fetches that entry's text, and
    // only a plug-in that carries the entry's name is asked.
    f->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f));
    const int last = f->Found->count() - 1;
    pt::clickEntry(f->Found, last);
    for (int row = 0; row <= last + 1; ++row) {
        const std::size_t before = pt::readEvents().size();
        QTest::keyClick(f->Found, row == 0 ? Qt::Key_Home : Qt::Key_Down);
        QVERIFY(pt::hostIdle());
        QCoreApplication::processEvents();
        const std::vector<pt::Event> events = pt::readEvents();
        if (row > last) {
            // At the bottom, Down selects nothing new and asks nothing.
            QCOMPARE(f->Found->currentRow(), last);
            QCOMPARE(events.size(), before);
            break;
        }
        QCOMPARE(f->Found->currentRow(), row);
        QVERIFY(f->Found->item(row)->isSelected());
        const QString name = f->Found->item(row)->text();
        const std::string asked = events.size() > before ? events.back().tag : std::string();
        QCOMPARE(events.size(), before + (name == "Shifty3" ? 0 : 1));
        if (name == "Alpha") {
            QVERIFY(f->Desc->toPlainText().startsWith("Alpha records"));
            QCOMPARE(asked, std::string("alpha"));
        } else if (name == "NullDesc") {
            QCOMPARE(f->Desc->toPlainText(), QString()); // a NULL description shows empty
            QCOMPARE(asked, std::string("nulldesc"));
        } else if (name == "Twin") {
            // Either entry reaches the first "Twin" registered.
            const std::string first = pt::tagOf(*Main->FindPlugIn("Twin"));
            QCOMPARE(f->Desc->toPlainText(), QString(first == "twin_a" ? "Twin A" : "Twin B"));
            QCOMPARE(asked, first);
        } else {
            // "Shifty3": no plug-in has that name; nothing to ask, the memo is emptied.
            QCOMPARE(name, QString("Shifty3"));
            QCOMPARE(f->Desc->toPlainText(), QString());
        }
    }

    // The same in "Applied:".
    pt::clickEntry(f->Found, rowOf(f->Found, "Alpha"));
    click(f->ToRight);
    pt::clickEntry(f->Found, rowOf(f->Found, "NullDesc"));
    QCOMPARE(f->Desc->toPlainText(), QString());
    pt::clickEntry(f->Used, 0);
    QVERIFY(f->Desc->toPlainText().startsWith("Alpha records"));
    QCOMPARE(pt::readEvents().back().tag, std::string("alpha"));
}

void TstPluginWindows::configurationReachesTheSelectedPlugIn() {
    for (const char* lib : {"alpha", "beta", "shifty"})
        QVERIFY(pt::install(lib));
    qmtest::Windows w;
    openFilters();
    TPIConfForm* f = PIConfForm;
    Main->FindPlugIn("Alpha")->Config.Tags = 5;
    Main->FindPlugIn("Beta")->Config.Tags = 6;

    // Without a selection the blank buttons open nothing.
    QVERIFY(!pt::withDialog([&] { click(f->ConfigLeft); }, [](TFilterConfForm*) {}));
    QVERIFY(!pt::withDialog([&] { click(f->ConfigRight); }, [](TFilterConfForm*) {}));

    // A double click opens the dialog for that entry's plug-in, modally.
    int opened = 0;
    QVERIFY(pt::withDialog([&] { pt::doubleClickEntry(f->Found, rowOf(f->Found, "Alpha")); },
                           [&](TFilterConfForm* d) {
                               QVERIFY(d->isModal());
                               QCOMPARE(QApplication::activeModalWidget(), d);
                               QCOMPARE(d->TagInt->value(), 5);
                               opened = 1;
                               click(d->Cancel);
                           }));
    QCOMPARE(opened, 1);
    QVERIFY(!FilterConfForm->isVisible());

    // The blank button beside "Found:" opens it for the selected entry.
    QVERIFY(configure("Beta", [](TFilterConfForm* d) {
        QCOMPARE(d->TagInt->value(), 6);
        click(d->Cancel);
    }));

    // In "Applied:", by double click and by the blank button; the settings moved with nothing,
    // they belong to the plug-in.
    click(f->ToRight);
    QCOMPARE(used(), QStringList{"Beta"});
    QVERIFY(pt::withDialog([&] { pt::doubleClickEntry(f->Used, 0); },
                           [](TFilterConfForm* d) {
                               QCOMPARE(d->TagInt->value(), 6);
                               click(d->Cancel);
                           }));
    QVERIFY(pt::withDialog([&] { click(f->ConfigRight); },
                           [](TFilterConfForm* d) {
                               QCOMPARE(d->TagInt->value(), 6);
                               click(d->Cancel);
                           }));

    // An entry under which no plug-in is found opens nothing, by button or double click.
    const int shifty = rowOf(f->Found, "Shifty3");
    QVERIFY(shifty >= 0);
    pt::clickEntry(f->Found, shifty);
    QVERIFY(!pt::withDialog([&] { click(f->ConfigLeft); }, [](TFilterConfForm*) {}));
    QVERIFY(
        !pt::withDialog([&] { pt::doubleClickEntry(f->Found, shifty); }, [](TFilterConfForm*) {}));
    QVERIFY(!FilterConfForm->isVisible());
}

void TstPluginWindows::dialogAsLaidOut() {
    QVERIFY(pt::install("alpha"));
    qmtest::Windows w;
    openFilters();
    TFilterConfForm* d = FilterConfForm;
    QCOMPARE(d->windowTitle(), QString("Filter configuration"));
    QCOMPARE(d->size(), QSize(347, 287));
    QCOMPARE(d->Label1->text(), QString("Tags:"));
    QCOMPARE(d->Label1->pos(), QPoint(8, 8));
    QCOMPARE(d->Label2->text(), QString("Additional infos:"));
    QCOMPARE(d->Label2->pos(), QPoint(8, 168));
    QCOMPARE(d->IntTag->text(), QString("Integer"));
    QCOMPARE(d->BoolTags->text(), QString("Booleans"));
    QCOMPARE(d->OK->text(), QString("OK"));
    QCOMPARE(d->Cancel->text(), QString("Annuler"));
    QVERIFY(d->OK->isDefault());
    QVERIFY(!d->Cancel->isDefault());
    const struct {
        QWidget* widget;
        QRect geometry;
    } layout[] = {
        {d->IntTag, {8, 27, 113, 17}},   {d->BoolTags, {8, 48, 113, 17}},
        {d->TagInt, {80, 24, 121, 22}},  {d->PanelBool, {8, 72, 330, 90}},
        {d->AddInfo, {8, 184, 329, 65}}, {d->OK, {264, 256, 75, 25}},
        {d->Cancel, {176, 256, 75, 25}},
    };
    for (const auto& c : layout)
        QVERIFY2(c.widget->geometry() == c.geometry, qPrintable(c.widget->objectName()));
    QCOMPARE(d->TagInt->minimum(), INT32_MIN);
    QCOMPARE(d->TagInt->maximum(), INT32_MAX);
    QCOMPARE(d->AddInfo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // Eight columns of four: 1 to 4 down the first column, 29 to 32 down the last.
    QCOMPARE(d->PanelBool->findChildren<QCheckBox*>().size(), 32);
    for (int k = 1; k <= 32; ++k) {
        QCheckBox* box = d->TagBool[k];
        QCOMPARE(box->parentWidget(), static_cast<QWidget*>(d->PanelBool));
        QCOMPARE(box->text(), QString::number(k));
        QCOMPARE(box->geometry(), QRect(10 + 40 * ((k - 1) / 4), 5 + 20 * ((k - 1) % 4), 35, 20));
    }
    QCOMPARE(d->TagBool[4]->geometry().topLeft(), QPoint(10, 65));
    QCOMPARE(d->TagBool[29]->geometry().topLeft(), QPoint(290, 5));

    QVERIFY(configure("Alpha", [](TFilterConfForm* d) {
        QCOMPARE(d->frameGeometry().center(), Main->frameGeometry().center());
        QVERIFY(inBooleansMode(d));
        // Tab order in Booleans mode (the integer field is disabled): Booleans, the 32 boxes,
        // OK, Cancel, the text, Integer.
        d->BoolTags->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(d->BoolTags));
        QList<QWidget*> order;
        for (int k = 1; k <= 32; ++k)
            order << d->TagBool[k];
        order << d->OK << d->Cancel << d->AddInfo;
        for (QWidget* next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY2(QApplication::focusWidget() == next, qPrintable(next->objectName()));
        }
        // In Integer mode the field follows the checked radio button (Tab leaves a group of
        // radio buttons from the checked one) and the boxes are out of reach.
        click(d->IntTag);
        QVERIFY(d->TagInt->isEnabled() && !d->PanelBool->isEnabled());
        QVERIFY(!d->TagBool[1]->isEnabled());
        d->IntTag->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(d->TagInt));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(d->OK));
        click(d->BoolTags);
        QVERIFY(inBooleansMode(d));
        click(d->Cancel);
    }));
}

void TstPluginWindows::tagsBetweenBoxesAndInteger() {
    QVERIFY(pt::install("alpha"));
    qmtest::Windows w;
    openFilters();
    Main->FindPlugIn("Alpha")->Config.Tags = 5;
    SetFixedText(Main->FindPlugIn("Alpha")->Config.AddInfos, "keep\r\nme");

    // 5 opens with boxes 1 and 3 and 5 in the field; OK untouched stores the same.
    QVERIFY(configure("Alpha", [](TFilterConfForm* d) {
        QVERIFY(inBooleansMode(d));
        QCOMPARE(checkedBoxes(d), (Rows{1, 3}));
        QCOMPARE(d->TagInt->value(), 5);
        QCOMPARE(d->AddInfo->toPlainText(), QString("keep\nme"));
        click(d->OK);
    }));
    QCOMPARE(tagsOf("Alpha"), 5);
    QCOMPARE(addInfosOf("Alpha"), std::string("keep\r\nme"));

    // Integer 1000, then the dialog opens in Booleans mode with the bits of 1000.
    QVERIFY(configure("Alpha", [](TFilterConfForm* d) {
        typeInteger(d, "1000");
        click(d->OK);
    }));
    QCOMPARE(tagsOf("Alpha"), 1000);
    QVERIFY(configure("Alpha", [](TFilterConfForm* d) {
        QVERIFY(inBooleansMode(d));
        QCOMPARE(checkedBoxes(d), (Rows{4, 6, 7, 8, 9, 10}));
        QCOMPARE(d->TagInt->value(), 1000);
        click(d->Cancel);
    }));

    // -1 gives all 32 boxes; unchecking them all stores 0.
    QVERIFY(configure("Alpha", [](TFilterConfForm* d) {
        typeInteger(d, "-1");
        QTest::keyClick(d->TagInt, Qt::Key_Return); // Enter ends the dialog with OK
    }));
    QCOMPARE(tagsOf("Alpha"), -1);
    QVERIFY(configure("Alpha", [](TFilterConfForm* d) {
        QVERIFY(inBooleansMode(d));
        QCOMPARE(checkedBoxes(d).size(), 32);
        for (int k = 1; k <= 32; ++k)
            click(d->TagBool[k]);
        QVERIFY(checkedBoxes(d).isEmpty());
        click(d->OK);
    }));
    QCOMPARE(tagsOf("Alpha"), 0);

    // Box 32 alone is the sign bit, and the filter receives exactly that.
    QVERIFY(configure("Alpha", [](TFilterConfForm* d) {
        click(d->TagBool[32]);
        click(d->OK);
    }));
    QCOMPARE(tagsOf("Alpha"), INT32_MIN);
    click(PIConfForm->ToRight);
    std::ofstream(ProgramDir() + "tmp") << "x";
    pt::clearEvents();
    QCOMPARE(pt::runChain(ProgramDir() + "tmp").kind, TFilterOutcome::Kind::Completed);
    const std::vector<pt::Event> runs = pt::eventsOf('F');
    QCOMPARE(runs.size(), std::size_t(1));
    QCOMPARE(runs[0].blocks.substr(1792, 4), std::string("\0\0\0\x80", 4));

    // The ends of the range, typed.
    for (const char* text : {"-2147483648", "2147483647"}) {
        pt::clickEntry(PIConfForm->Used, 0);
        QVERIFY(pt::withDialog([] { click(PIConfForm->ConfigRight); },
                               [text](TFilterConfForm* d) {
                                   typeInteger(d, text);
                                   click(d->OK);
                               }));
        QCOMPARE(QString::number(tagsOf("Alpha")), QString(text));
    }

    // A field left empty or with a sign alone is no number: it stores the smallest
    // integer, whether OK is clicked (the field loses the focus first) or Enter pressed.
    const struct {
        const char* typed;
        bool enter;
    } bare[] = {{"-", false}, {"", false}, {"+", false}, {"-", true}, {"", true}};
    for (const auto& b : bare) {
        pt::clickEntry(PIConfForm->Used, 0);
        QVERIFY(pt::withDialog([] { click(PIConfForm->ConfigRight); },
                               [&b](TFilterConfForm* d) {
                                   typeInteger(d, "2147483647");
                                   QTest::keyClick(d->TagInt, Qt::Key_A, Qt::ControlModifier);
                                   if (*b.typed)
                                       QTest::keyClicks(d->TagInt, b.typed);
                                   else
                                       QTest::keyClick(d->TagInt, Qt::Key_Delete);
                                   QCOMPARE(d->TagInt->text(), QString(b.typed));
                                   if (b.enter)
                                       QTest::keyClick(d->TagInt, Qt::Key_Return);
                                   else
                                       click(d->OK);
                               }));
        QVERIFY2(tagsOf("Alpha") == INT32_MIN, b.typed);
    }
}

void TstPluginWindows::cancelEscAndCloseBoxChangeNothing() {
    QVERIFY(pt::install("alpha"));
    qmtest::Windows w;
    openFilters();
    Main->FindPlugIn("Alpha")->Config.Tags = 1000;
    SetFixedText(Main->FindPlugIn("Alpha")->Config.AddInfos, "as it was");
    const std::function<void(TFilterConfForm*)> endings[] = {
        [](TFilterConfForm* d) { click(d->Cancel); },
        [](TFilterConfForm* d) { pressEsc(d); },
        [](TFilterConfForm* d) { d->close(); },
    };
    for (const auto& end : endings) {
        QVERIFY(configure("Alpha", [&](TFilterConfForm* d) {
            click(d->TagBool[1]);
            click(d->TagBool[32]);
            QTest::keyClicks(d->AddInfo, "changed");
            end(d);
            QVERIFY(!d->isVisible());
        }));
        QCOMPARE(tagsOf("Alpha"), 1000);
        QCOMPARE(addInfosOf("Alpha"), std::string("as it was"));
    }
    // Integer mode, then Cancel: nothing either; the next opening is in Booleans mode.
    QVERIFY(configure("Alpha", [](TFilterConfForm* d) {
        typeInteger(d, "7");
        pressEsc(d);
    }));
    QCOMPARE(tagsOf("Alpha"), 1000);
    QVERIFY(configure("Alpha", [](TFilterConfForm* d) {
        QVERIFY(inBooleansMode(d));
        click(d->Cancel);
    }));
}

void TstPluginWindows::additionalInfos() {
    QVERIFY(pt::install("alpha"));
    qmtest::Windows w;
    openFilters();

    // Lines typed with Enter are stored joined by CR LF; Enter in the text does not end
    // the dialog.
    QVERIFY(configure("Alpha", [](TFilterConfForm* d) {
        QTest::mouseClick(d->AddInfo->viewport(), Qt::LeftButton);
        QTest::keyClicks(d->AddInfo, "first");
        QTest::keyClick(d->AddInfo, Qt::Key_Return);
        QTest::keyClicks(d->AddInfo, "second");
        QVERIFY(d->isVisible());
        click(d->OK);
    }));
    QCOMPARE(addInfosOf("Alpha"), std::string("first\r\nsecond"));
    QVERIFY(configure("Alpha", [](TFilterConfForm* d) {
        QCOMPARE(d->AddInfo->document()->blockCount(), 2);
        click(d->OK);
    }));
    QCOMPARE(addInfosOf("Alpha"), std::string("first\r\nsecond"));

    // 300 characters keep their first 255.
    QString typed;
    for (int i = 0; i < 300; ++i)
        typed += QChar('a' + i % 26);
    QVERIFY(configure("Alpha", [&](TFilterConfForm* d) {
        d->AddInfo->selectAll();
        QTest::keyClicks(d->AddInfo, typed);
        QCOMPARE(d->AddInfo->toPlainText().size(), 300);
        click(d->OK);
    }));
    QCOMPARE(addInfosOf("Alpha"), typed.left(255).toStdString());

    // The cut at 255 bytes can split a character: pasted in, "é" at the end loses its
    // second byte. OK without a change keeps those bytes (the memo shows the half
    // character as a replacement character).
    QVERIFY(configure("Alpha", [&](TFilterConfForm* d) {
        d->AddInfo->selectAll();
        d->AddInfo->insertPlainText(QString(254, QChar('x')) + QString::fromUtf8("\xc3\xa9"));
        click(d->OK);
    }));
    const std::string split = std::string(254, 'x') + "\xc3";
    QCOMPARE(addInfosOf("Alpha"), split);
    QVERIFY(configure("Alpha", [](TFilterConfForm* d) { click(d->OK); }));
    QCOMPARE(addInfosOf("Alpha"), split);
}

void TstPluginWindows::eachPlugInKeepsItsOwnSettings() {
    for (const char* lib : {"alpha", "beta"})
        QVERIFY(pt::install(lib));
    qmtest::Windows w;
    openFilters();
    QVERIFY(configure("Alpha", [](TFilterConfForm* d) {
        click(d->TagBool[2]);
        QTest::keyClicks(d->AddInfo, "for alpha");
        click(d->OK);
    }));
    QCOMPARE(tagsOf("Beta"), 0);
    QCOMPARE(addInfosOf("Beta"), std::string());
    QVERIFY(configure("Beta", [](TFilterConfForm* d) {
        QVERIFY(checkedBoxes(d).isEmpty()); // nothing of Alpha's settings
        QVERIFY(d->AddInfo->toPlainText().isEmpty());
        typeInteger(d, "77");
        click(d->OK);
    }));
    QCOMPARE(tagsOf("Alpha"), 2);
    QCOMPARE(addInfosOf("Alpha"), std::string("for alpha"));

    // Both applied: each filter receives its own settings.
    click(PIConfForm->AllToRight);
    std::ofstream(ProgramDir() + "tmp") << "x";
    pt::clearEvents();
    QCOMPARE(pt::runChain(ProgramDir() + "tmp").kind, TFilterOutcome::Kind::Completed);
    const std::vector<pt::Event> runs = pt::eventsOf('F');
    QCOMPARE(runs.size(), std::size_t(2));
    for (const pt::Event& e : runs) {
        const bool alpha = e.tag == "alpha";
        QCOMPARE(pt::tagsOf(e), alpha ? 2 : 77);
        QCOMPARE(e.blocks.substr(1796), pt::fixedText(alpha ? "for alpha" : ""));
    }
}

QTEST_MAIN(TstPluginWindows)
#include "tst_plugin_windows.moc"
