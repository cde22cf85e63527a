/*
 * Shows two lists of plug-ins, lets the user move entries between and within them, and edits the
 * settings of the selected one. The order of the rows is itself the state that the buttons change;
 * an entry is tied to its plug-in only through the name bytes stored in it, which
 * PlugInOfSelection hands to the main window to find the record. A selection made by the user asks
 * for a description that arrives later through a callback. Double clicks and the configuration
 * buttons lead to ConfigurePlugIn, which writes straight into the record's Config.
 */
#include "plugins/piconf.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <cstdint>
#include <vector>

#include "platform/errors.h"
#include "platform/qt_displaytext.h"
#include "platform/qt_errorguard.h"
#include "platform/qt_forms.h"
#include "plugins/filterconf.h"
#include "plugins/pluginblocks.h"
#include "plugins/pluginfo.h"
#include "shell/mainunit.h"
#include "textutil/texttools.h"

TPIConfForm* PIConfForm = nullptr;

namespace {

constexpr int NameBytesRole = Qt::UserRole;

// Entries 13 pixels high, as the lists were laid out for.
class EntryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(13);
        return s;
    }
};

TPlugInListBox* listBox(QWidget* parent, const char* name, int x, int y) {
    auto* l = new TPlugInListBox(parent);
    l->setObjectName(name);
    l->setGeometry(x, y, 201, 201);
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    // The row order is set by the user's moves; a sorting list would put inserted entries
    // elsewhere.
    l->setSortingEnabled(false);
    // A view does not take ownership of its delegate, so the list is made its parent and deletes
    // it.
    l->setItemDelegate(new EntryDelegate(l));
    return l;
}

QPushButton* moveButton(QWidget* parent, const char* name, const char* caption, int y) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setGeometry(216, y, 33, 25);
    b->setAutoDefault(false);
    return b;
}

// A speed button: a small picture button; Tab reaches it, a click leaves the focus where it was.
QToolButton* speedButton(QWidget* parent, const char* name, int x) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setGeometry(x, 240, 23, 22);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

QToolButton* arrowButton(QWidget* parent, const char* name, int x, QStyle::StandardPixmap arrow) {
    QToolButton* b = speedButton(parent, name, x);
    b->setIcon(parent->style()->standardIcon(arrow));
    b->setIconSize(QSize(16, 16));
    return b;
}

// Both ends are inclusive. Callers derive them from count(), so an empty list gives an upper end
// below the lower one, the loop does not run and the result is -1.
int selectedRow(const QListWidget* list, int from, int to) {
    for (int i = from; i <= to; ++i)
        if (list->item(i)->isSelected())
            return i;
    return -1;
}

QListWidgetItem* selectedEntry(const QListWidget* list) {
    const int i = selectedRow(list, 0, list->count() - 1);
    return i < 0 ? nullptr : list->item(i);
}

// The entry that carried the selection is gone after a move: nothing stays selected.
void dropSelection(QListWidget* list) {
    // Clearing the selection model also drops the current index, which clearSelection would keep.
    list->selectionModel()->clear();
}

void moveSelected(QListWidget* from, QListWidget* to) {
    // Which entries are selected is read before any is taken: taking the selected entry
    // makes the view select a neighbour, which must not move along.
    std::vector<QListWidgetItem*> selected;
    for (int i = from->count() - 1; i >= 0; --i)
        if (from->item(i)->isSelected())
            selected.push_back(from->item(i));
    // takeItem gives up ownership and addItem passes it to the other list, so the item moves with
    // its stored name bytes. The row is looked up anew for each item because earlier takes may
    // have shifted it.
    for (QListWidgetItem* item : selected)
        to->addItem(from->takeItem(from->row(item)));
    dropSelection(from);
}

// From the last entry to the first, so the entries arrive in reverse order.
void moveAll(QListWidget* from, QListWidget* to) {
    // Counting down means that a removal does not shift the rows still to be visited. A, B, C
    // arrive after the existing entries as C, B, A.
    for (int i = from->count() - 1; i >= 0; --i)
        to->addItem(from->takeItem(i));
    dropSelection(from);
}

void moveUp(QListWidget* list) {
    // The search starts at row 1 because the first entry has nowhere to go; if that one is
    // selected, nothing changes and it stays selected.
    const int i = selectedRow(list, 1, list->count() - 1);
    if (i < 0)
        return;
    // The copy goes in above the neighbour and pushes the original down to i + 1. With A, B, C and
    // C selected, i is 2: the list becomes A, C, B, C, and removing row 3 leaves A, C, B. The
    // clone carries the name bytes along with the text.
    list->insertItem(i - 1, list->item(i)->clone());
    delete list->takeItem(i + 1);
    dropSelection(list);
}

void moveDown(QListWidget* list) {
    const int i = selectedRow(list, 0, list->count() - 2);
    if (i < 0)
        return;
    // The copy goes in behind the neighbour, and the original still stands at i. With A, B, C and
    // A selected, i is 0: the list becomes A, B, A, C, and removing row 0 leaves B, A, C. As i is
    // at most count - 2, the insert position is at most the end of the list.
    list->insertItem(i + 2, list->item(i)->clone());
    delete list->takeItem(i);
    dropSelection(list);
}

// Plug-in texts are bytes; the memo shows them as UTF-8 with CR LF as a line break.
QString displayText(const std::string& bytes) {
    // This text goes into an editable memo, so it is not passed through NeutralText as shownText
    // does; ConfigurePlugIn turns the line breaks back when it stores an edit.
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

// A plug-in's own words, shown: nothing in them may reorder or hide what is around them.
QString shownText(const std::string& bytes, qm::Lines lines) {
    return qm::NeutralText(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())),
                           lines);
}

} // namespace

TPlugInListBox::TPlugInListBox(QWidget* parent) : QListWidget(parent) {}

void TPlugInListBox::mouseReleaseEvent(QMouseEvent* event) {
    // Looked up before the base class handles the release, since slots run from there could change
    // what lies under the pointer.
    const bool onEntry = itemAt(event->position().toPoint()) != nullptr;
    QListWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && onEntry)
        emit userSelected();
}

void TPlugInListBox::keyPressEvent(QKeyEvent* event) {
    // The two pointers are only compared. A key that leaves the selection as it was, or leaves
    // nothing selected, sends no signal.
    const QListWidgetItem* before = selectedEntry(this);
    QListWidget::keyPressEvent(event);
    const QListWidgetItem* after = selectedEntry(this);
    if (after && after != before)
        emit userSelected();
}

void AddPlugInEntry(QListWidget* list, const std::string& name) {
    const QByteArray bytes(name.data(), static_cast<qsizetype>(name.size()));
    auto* item = new QListWidgetItem(shownText(name, qm::Lines::One));
    item->setData(NameBytesRole, bytes);
    list->addItem(item);
}

std::string PlugInEntryName(const QListWidgetItem* item) {
    const QVariant bytes = item->data(NameBytesRole);
    if (bytes.isValid())
        return bytes.toByteArray().toStdString();
    return item->text().toStdString();
}

TPIConfForm::TPIConfForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName("PIConfForm");
    setWindowTitle("Filters");
    qm::applyWindowFont(this);
    qm::setClientSize(this, 465, 380);

    Label1 = new QLabel("Found:", this);
    Label1->setObjectName("Label1");
    Label1->move(8, 8);
    Label1->adjustSize();
    Label2 = new QLabel("Applied:", this);
    Label2->setObjectName("Label2");
    Label2->move(256, 8);
    Label2->adjustSize();

    // Kept in locals of the derived type because userSelected is not a signal of QListWidget, the
    // type of the Found and Used members.
    auto* found = listBox(this, "Found", 8, 32);
    auto* used = listBox(this, "Used", 256, 32);
    Found = found;
    Used = used;

    ToLeft = moveButton(this, "ToLeft", "<", 40);
    AllToLeft = moveButton(this, "AllToLeft", "<<", 72);
    ToRight = moveButton(this, "ToRight", ">", 168);
    AllToRight = moveButton(this, "AllToRight", ">>", 200);

    LeftUp = arrowButton(this, "LeftUp", 8, QStyle::SP_ArrowUp);
    LeftDown = arrowButton(this, "LeftDown", 40, QStyle::SP_ArrowDown);
    ConfigLeft = speedButton(this, "ConfigLeft", 72); // neither caption nor picture
    RightUp = arrowButton(this, "RightUp", 256, QStyle::SP_ArrowUp);
    RightDown = arrowButton(this, "RightDown", 288, QStyle::SP_ArrowDown);
    ConfigRight = speedButton(this, "ConfigRight", 320);

    Desc = new QPlainTextEdit(this);
    Desc->setObjectName("Desc");
    Desc->setGeometry(8, 272, 449, 65);
    Desc->setReadOnly(true);
    Desc->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Desc->setFrameShape(QFrame::NoFrame);
    Desc->setTabChangesFocus(true);

    BitBtn1 = qm::stockButton(this, qm::StockKind::Close);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setGeometry(384, 348, 75, 25);

    // Tab follows the screen: the left list, the buttons between the lists, the right list,
    // the buttons under the lists, the description, Close.
    setTabOrder(Found, ToLeft);
    setTabOrder(ToLeft, AllToLeft);
    setTabOrder(AllToLeft, ToRight);
    setTabOrder(ToRight, AllToRight);
    setTabOrder(AllToRight, Used);
    setTabOrder(Used, LeftUp);
    setTabOrder(LeftUp, LeftDown);
    setTabOrder(LeftDown, ConfigLeft);
    setTabOrder(ConfigLeft, RightUp);
    setTabOrder(RightUp, RightDown);
    setTabOrder(RightDown, ConfigRight);
    setTabOrder(ConfigRight, Desc);
    setTabOrder(Desc, BitBtn1);

    // Connects a signal to a handler without arguments and runs the handler inside qm::guarded.
    // The inner lambda takes no parameters, so what the signal carries (a checked flag, the
    // clicked item) is dropped and the handlers go by the list's selection instead.
    auto on = [this](auto* sender, auto signal, void (TPIConfForm::*handler)()) {
        connect(sender, signal, this,
                [this, handler] { qm::guarded([&] { (this->*handler)(); }); });
    };
    // Descriptions hang on userSelected rather than on a selection change, so the moves, which
    // alter the selection from code, do not request any.
    on(found, &TPlugInListBox::userSelected, &TPIConfForm::FoundClick);
    on(used, &TPlugInListBox::userSelected, &TPIConfForm::UsedClick);
    on(found, &QListWidget::itemDoubleClicked, &TPIConfForm::ConfigLeftClick);
    on(used, &QListWidget::itemDoubleClicked, &TPIConfForm::ConfigRightClick);
    on(ToLeft, &QPushButton::clicked, &TPIConfForm::ToLeftClick);
    on(AllToLeft, &QPushButton::clicked, &TPIConfForm::AllToLeftClick);
    on(ToRight, &QPushButton::clicked, &TPIConfForm::ToRightClick);
    on(AllToRight, &QPushButton::clicked, &TPIConfForm::AllToRightClick);
    on(LeftUp, &QToolButton::clicked, &TPIConfForm::LeftUpClick);
    on(LeftDown, &QToolButton::clicked, &TPIConfForm::LeftDownClick);
    on(ConfigLeft, &QToolButton::clicked, &TPIConfForm::ConfigLeftClick);
    on(RightUp, &QToolButton::clicked, &TPIConfForm::RightUpClick);
    on(RightDown, &QToolButton::clicked, &TPIConfForm::RightDownClick);
    on(ConfigRight, &QToolButton::clicked, &TPIConfForm::ConfigRightClick);
    // The Close kind closes its window; closing this window only hides it.
    connect(BitBtn1, &QPushButton::clicked, this, [this] { qm::guarded([this] { close(); }); });
}

void TPIConfForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for instance on restoring a minimized
    // window; centring then would undo the user's placement.
    if (!event->spontaneous())
        qm::centerOn(this, Main);
}

// Null when nothing is selected or the main window has not been set yet. ShowDescription relies on
// this: a non-null record implies that MainWin can be used.
TPlugInInfo* TPIConfForm::PlugInOfSelection(QListWidget* list) const {
    const QListWidgetItem* entry = selectedEntry(list);
    if (!entry || !MainWin)
        return nullptr;
    return MainWin->FindPlugIn(PlugInEntryName(entry));
}

void TPIConfForm::ShowDescription(QListWidget* list) {
    if (!selectedEntry(list))
        return;
    // An entry whose name no plug-in carries has no description: the memo is emptied
    // rather than left showing another plug-in's text.
    TPlugInInfo* info = PlugInOfSelection(list);
    if (!info) {
        Desc->clear();
        return;
    }
    // The plug-in answers from the filter host; the text replaces the memo's when it comes.
    QPointer<TPIConfForm> self(this);
    MainWin->DescribePlugIn(info, [self](const TDescription& d) {
        if (!self)
            return;
        // The memo is set before the error is thrown. TPlugInHost leaves the text empty when it
        // reports an error, so a failed description clears what an earlier plug-in had shown.
        self->Desc->setPlainText(
            shownText(d.unavailable.empty() ? d.text : d.unavailable, qm::Lines::Kept));
        if (!d.error.empty())
            throw qm::Error(d.error);
    });
}

void TPIConfForm::Configure(QListWidget* list) {
    ConfigurePlugIn(PlugInOfSelection(list));
}

void TPIConfForm::FoundClick() {
    ShowDescription(Found);
}

void TPIConfForm::UsedClick() {
    ShowDescription(Used);
}

void TPIConfForm::ConfigLeftClick() {
    Configure(Found);
}

void TPIConfForm::ConfigRightClick() {
    Configure(Used);
}

void TPIConfForm::ToLeftClick() {
    moveSelected(Used, Found);
}

void TPIConfForm::AllToLeftClick() {
    moveAll(Used, Found);
}

void TPIConfForm::ToRightClick() {
    moveSelected(Found, Used);
}

void TPIConfForm::AllToRightClick() {
    moveAll(Found, Used);
}

void TPIConfForm::LeftUpClick() {
    moveUp(Found);
}

void TPIConfForm::LeftDownClick() {
    moveDown(Found);
}

void TPIConfForm::RightUpClick() {
    moveUp(Used);
}

void TPIConfForm::RightDownClick() {
    moveDown(Used);
}

void ConfigurePlugIn(TPlugInInfo* info) {
    TFilterConfForm* form = FilterConfForm;
    if (!info || !form)
        return;
    // This reference is written to after exec returns, so the record has to stay alive for as long
    // as the modal dialog is open.
    TFilterConfig& config = info->Config;
    form->TagInt->setValue(config.Tags);
    for (int k = 1; k <= 32; ++k)
        form->TagBool[k]->setChecked(IsBitSet(k, config.Tags));
    // Always Booleans mode, whichever mode gave the stored value.
    form->BoolTags->setChecked(true);
    // Set directly rather than left to a signal of the mode buttons, since setChecked emits none
    // when the button is already checked.
    form->TagInt->setEnabled(false);
    form->PanelBool->setEnabled(true);
    form->AddInfo->setPlainText(displayText(FixedTextOf(config.AddInfos)));
    // As the memo gives it back: bytes it cannot show as they are (half a character, say)
    // are kept as they were unless the user edits the text.
    const QString shown = form->AddInfo->toPlainText();

    if (form->exec() != QDialog::Accepted)
        return;

    // The mode chosen at the moment of OK decides which control counts; the other one's value is
    // ignored. The number is read from its text, and text that is no 32-bit integer becomes the
    // minimum.
    if (form->IntTag->isChecked()) {
        config.Tags = TagsFromText(form->TagInt->cleanText().toStdString());
    } else {
        // Collected unsigned, because box 32 sets the top bit. Box k stands for bit k - 1: boxes 1
        // and 3 give 1 + 4 = 5, and box 32 alone gives the smallest signed value.
        std::uint32_t bits = 0;
        for (int k = 1; k <= 32; ++k)
            if (form->TagBool[k]->isChecked())
                bits |= std::uint32_t{1} << (k - 1);
        config.Tags = static_cast<std::int32_t>(bits);
    }
    QString text = form->AddInfo->toPlainText();
    // Tags has been stored by now; this leaves just the text bytes untouched.
    if (text == shown)
        return;
    // Reverses displayText before the text is cut to the field's size, so each line break takes
    // two of the bytes available. The cut counts bytes and can fall inside a UTF-8 character.
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    SetFixedText(config.AddInfos, text.toUtf8().toStdString());
}
