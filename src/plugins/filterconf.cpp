/*
 * Builds a dialog in which a tag is entered either as one integer or as 32 numbered check boxes,
 * with a free text beside it. Two radio buttons choose the form, and their handlers enable one
 * input and disable the other. The constructor lays out the fixed widgets, has FormCreate set the
 * number range and create the boxes, and then chains the tab order through them. OK and Cancel
 * just end the dialog; the entries stay in the widgets.
 */
#include "plugins/filterconf.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <cstdint>
#include <limits>

#include "platform/qt_errorguard.h"
#include "platform/qt_forms.h"
#include "shell/mainunit.h"

TFilterConfForm* FilterConfForm = nullptr;

namespace {

// The integer field. An empty field, or a sign alone, is a value of its own: the smallest
// integer, as any text that is no number reads. A plain spin box would put its last valid
// value back instead.
class TagSpinBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    // Calling a bare text acceptable keeps the spin box from correcting it when editing ends. Both
    // overrides have to agree on what is bare, so they share isBare.
    QValidator::State validate(QString& text, int& pos) const override {
        if (isBare(text))
            return QValidator::Acceptable;
        return QSpinBox::validate(text, pos);
    }
    int valueFromText(const QString& text) const override {
        // The minimum is the smallest 32-bit integer, -2147483648, once FormCreate has set the
        // range.
        if (isBare(text))
            return minimum();
        return QSpinBox::valueFromText(text);
    }

private:
    static bool isBare(const QString& text) {
        const QString t = text.trimmed();
        return t.isEmpty() || t == QLatin1String("-") || t == QLatin1String("+");
    }
};

} // namespace

TFilterConfForm::TFilterConfForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName("FilterConfForm");
    setWindowTitle("Filter configuration");
    qm::applyWindowFont(this);
    qm::setClientSize(this, 347, 287);

    Label1 = new QLabel("Tags:", this);
    Label1->setObjectName("Label1");
    Label1->move(8, 8);
    Label1->adjustSize();

    IntTag = new QRadioButton("Integer", this);
    IntTag->setObjectName("IntTag");
    IntTag->setGeometry(8, 27, 113, 17);

    BoolTags = new QRadioButton("Booleans", this);
    BoolTags->setObjectName("BoolTags");
    BoolTags->setGeometry(8, 48, 113, 17);
    // Checked before the signals are connected, so BoolTagsClick does not run for it; the number
    // field is disabled by hand below to match.
    BoolTags->setChecked(true);

    TagInt = new TagSpinBox(this);
    TagInt->setObjectName("TagInt");
    TagInt->setGeometry(80, 24, 121, 22);
    TagInt->setEnabled(false);

    PanelBool = new QFrame(this);
    PanelBool->setObjectName("PanelBool");
    PanelBool->setGeometry(8, 72, 330, 90);
    PanelBool->setFrameStyle(QFrame::Panel | QFrame::Raised);

    Label2 = new QLabel("Additional infos:", this);
    Label2->setObjectName("Label2");
    Label2->move(8, 168);
    Label2->adjustSize();

    AddInfo = new QPlainTextEdit(this);
    AddInfo->setObjectName("AddInfo");
    AddInfo->setGeometry(8, 184, 329, 65);
    AddInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab would otherwise be typed into the text, and the keyboard could not leave the field with
    // it.
    AddInfo->setTabChangesFocus(true);

    OK = qm::stockButton(this, qm::StockKind::OK);
    OK->setObjectName("OK");
    OK->setGeometry(264, 256, 75, 25);
    OK->setDefault(true);

    Cancel = qm::stockButton(this, qm::StockKind::Cancel);
    Cancel->setObjectName("Cancel");
    Cancel->setGeometry(176, 256, 75, 25);

    // Esc and the close box end the dialog with reject(), as Cancel does.
    connect(OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
    // A change of choice toggles both radio buttons, one off and one on; acting on the one
    // switched on runs a single handler.
    connect(IntTag, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            qm::guarded([this] { IntTagClick(); });
    });
    connect(BoolTags, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            qm::guarded([this] { BoolTagsClick(); });
    });

    // Has to come before the tab order below, which uses the boxes created here.
    qm::guarded([this] { FormCreate(); });

    setTabOrder(IntTag, BoolTags);
    setTabOrder(BoolTags, TagInt);
    QWidget* previous = TagInt;
    // TagBool is indexed from 1, in step with the numbers on the boxes.
    for (int k = 1; k <= 32; ++k) {
        setTabOrder(previous, TagBool[k]);
        previous = TagBool[k];
    }
    setTabOrder(previous, OK);
    setTabOrder(OK, Cancel);
    setTabOrder(Cancel, AddInfo);
}

void TFilterConfForm::FormCreate() {
    TagInt->setRange(std::numeric_limits<std::int32_t>::min(),
                     std::numeric_limits<std::int32_t>::max());
    TagInt->setValue(0);
    // Eight columns of four: boxes 1 to 4 fill the first column from the top.
    for (int k = 1; k <= 32; ++k) {
        auto* box = new QCheckBox(QString::number(k), PanelBool);
        box->setObjectName(QStringLiteral("TagBool%1").arg(k));
        // Box 6 lands in column 1, row 1, at x 50 and y 25. Box 32 is in column 7, row 3, at 290
        // and 65, and still fits the panel of 330 by 90.
        box->setGeometry(10 + 40 * ((k - 1) / 4), 5 + 20 * ((k - 1) % 4), 35, 20);
        box->setChecked(false);
        TagBool[k] = box;
    }
}

void TFilterConfForm::IntTagClick() {
    TagInt->setEnabled(true);
    // Disabling the panel disables the boxes in it, as they are its children; their check marks
    // are kept for a switch back.
    PanelBool->setEnabled(false);
}

void TFilterConfForm::BoolTagsClick() {
    TagInt->setEnabled(false);
    PanelBool->setEnabled(true);
}

void TFilterConfForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous event comes from the window system, for instance when a minimised window is
    // restored. Skipping it leaves the dialog where the user has moved it.
    if (!event->spontaneous())
        qm::centerOn(this, Main);
}
