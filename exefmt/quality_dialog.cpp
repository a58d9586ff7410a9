/*
 * Reads a JPEG quality and the picture program's viewer options from the user in one modal dialog.
 * An edit and a scroll bar show the same quality. Typed text passes through QUAL_ParseEdit into
 * the bar, and a moved bar writes its number back to the edit. The bar therefore holds the value
 * that OK reads. The caller's choice is both the starting quality and the result, and it changes
 * only after OK.
 */
#include "quality_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace hm::exe {

int QUAL_ParseEdit(const std::string& text, bool* rewrite) {
    *rewrite = false;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    // Empty text, blanks alone, a sign or a letter all count as 0 without asking for a rewrite, so
    // a user who clears the edit to type a new number is not disturbed.
    if (i == text.size() || text[i] < '0' || text[i] > '9') return 0;
    unsigned long v = 0;
    // Reading stops at the first character that is not a digit, so "75abc" gives 75 and "007"
    // gives 7. The break keeps a long row of digits from overflowing v.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + unsigned(text[i] - '0');
        if (v > 100000) break;  // already far above the bound
    }
    // For "150" v ends as 150, so the caller gets 100 and is told to replace the text.
    if (v > 100) {
        *rewrite = true;
        return 100;
    }
    return int(v);
}

int QUAL_Run(QualityChoice& choice, bool batchRunning) {
    // Widgets need a QApplication. With no application object, or only a QCoreApplication, the
    // cast gives null and the function leaves before it creates any.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return -1;
    QDialog dlg(QApplication::activeWindow());
    dlg.setObjectName("JPEGQUAL");
    dlg.setWindowTitle("JPEG Quality");
    // The widgets made with new below are not deleted by hand: the layouts hand them to dlg or its
    // group boxes, and they go when dlg leaves the stack.
    auto* top = new QVBoxLayout(&dlg);

    auto* qualityBox = new QGroupBox("Image Quality");
    auto* q = new QGridLayout(qualityBox);
    auto* edit = new QLineEdit(QString::number(choice.quality));
    edit->setObjectName("quality");
    edit->setMaximumWidth(60);
    auto* bar = new QScrollBar(Qt::Horizontal);
    bar->setObjectName("bar");
    bar->setRange(0, 100);
    bar->setSingleStep(1);
    bar->setPageStep(10);
    bar->setValue(choice.quality);
    auto* editRow = new QHBoxLayout;
    editRow->addStretch();
    editRow->addWidget(new QLabel("[0 - 100]:"));
    editRow->addWidget(edit);
    editRow->addStretch();
    q->addLayout(editRow, 0, 0, 1, 3);
    q->addWidget(bar, 1, 0, 1, 3);
    q->addWidget(new QLabel("0"), 2, 0, Qt::AlignLeft);
    q->addWidget(new QLabel("50"), 2, 1, Qt::AlignHCenter);
    q->addWidget(new QLabel("100"), 2, 2, Qt::AlignRight);
    q->addWidget(new QLabel("100 = Best quality, low compression\n"
                            "50   = Good quality, good compression\n"
                            "0     = Low quality, best compression"),
                 3, 0, 1, 3);
    top->addWidget(qualityBox);

    auto* options = new QGroupBox("Options");
    auto* o = new QGridLayout(options);
    auto* saveAs = new QCheckBox("Save As...");
    saveAs->setObjectName("saveAs");
    auto* about = new QCheckBox("About");
    about->setObjectName("about");
    auto* text = new QPlainTextEdit;
    text->setObjectName("aboutText");
    text->setMaximumHeight(60);
    o->addWidget(new QLabel("About Text"), 0, 1, Qt::AlignHCenter);
    o->addWidget(saveAs, 1, 0);
    o->addWidget(about, 2, 0);
    o->addWidget(text, 1, 1, 2, 1);
    top->addWidget(options);

    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton("OK");
    ok->setObjectName("ok");
    ok->setDefault(true);
    // While a batch runs, Cancel abandons this file's save only.
    auto* cancel = new QPushButton(batchRunning ? "Skip File" : "Cancel");
    cancel->setObjectName("cancel");
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addStretch();
    top->addLayout(buttons);

    // Text that already parses to v is left alone. Typing "07" moves the bar to 7, and without
    // this test the edit would change to "7" under the cursor.
    QObject::connect(bar, &QScrollBar::valueChanged, edit, [edit](int v) {
        if (edit->text() != QString::number(v)) {
            bool rw = false;
            if (QUAL_ParseEdit(edit->text().toStdString(), &rw) != v) edit->setText(QString::number(v));
        }
    });
    // textEdited fires for the user's typing but not for setText, so the rewrite here and the
    // bar's update above cannot call this handler again.
    QObject::connect(edit, &QLineEdit::textEdited, bar, [edit, bar](const QString& t) {
        bool rewrite = false;
        const int v = QUAL_ParseEdit(t.toStdString(), &rewrite);
        if (rewrite) edit->setText(QString::number(v));
        bar->setValue(v);
    });
    QObject::connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dlg, &QDialog::reject);

    if (dlg.exec() != QDialog::Accepted) return 0;
    choice.quality = bar->value();
    choice.saveAs = saveAs->isChecked();
    choice.about = about->isChecked();
    // The text becomes one byte per character, and 255 of them leave room for the closing NUL in
    // the trailer's 256-byte field.
    choice.aboutText = text->toPlainText().toLatin1().left(255).toStdString();
    return 1;
}

}  // namespace hm::exe
