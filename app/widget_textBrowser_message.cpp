/*
 * Decodes incoming message bytes and appends them to a text view as separate lines. SetWidget is
 * the entry for messages and obeys the pause state; the pause button writes its own notes straight
 * through writeLine, so they appear in either state.
 */
#include "widget_textBrowser_message.h"

#include "AppResources.h"
#include "OperatorMessage.h"
#include "ui_widget_textBrowser_message.h"

#include <QTextBlock>
#include <QTextCodec>
#include <QTextCursor>

widget_textBrowser_message::widget_textBrowser_message(QWidget* parent)
    : QWidget(parent), ui(new Ui::widget_textBrowser_message), codec(QTextCodec::codecForName("GBK"))
{
    initAppResources();
    ui->setupUi(this);
    connect(ui->pushButton_clear, &QPushButton::clicked, this, &widget_textBrowser_message::clearText);
    connect(ui->pushButton_pause, &QPushButton::clicked, this, &widget_textBrowser_message::startPause);
}

widget_textBrowser_message::~widget_textBrowser_message()
{
    delete ui;
}

void widget_textBrowser_message::writeLine(const QString& text)
{
    // Always at the end: a click into the log must not split its lines.
    QTextCursor cursor = ui->textBrowser_message->textCursor();
    cursor.movePosition(QTextCursor::End);
    // Each write leaves an empty block at the end, which the next one fills; a new block is needed
    // only if the last one holds text.
    if (!cursor.block().text().isEmpty())
        cursor.insertBlock();
    // The explicit default format keeps formatting at the insertion point from carrying over.
    cursor.insertText(opmsg::panelLine(text), QTextCharFormat());
    cursor.insertBlock();
    ui->textBrowser_message->setTextCursor(cursor);
    ui->textBrowser_message->ensureCursorVisible();
}

void widget_textBrowser_message::SetWidget(const QByteArray& message)
{
    // Messages that arrive during a pause are dropped, not queued.
    if (!running)
        return;
    // codecForName returns null when Qt has no GBK codec; the bytes are then read as UTF-8.
    writeLine(codec ? codec->toUnicode(message) : QString::fromUtf8(message));
}

void widget_textBrowser_message::clearText()
{
    ui->textBrowser_message->clear();
}

void widget_textBrowser_message::startPause()
{
    if (running) {
        running = false;
        ui->pushButton_pause->setIcon(QIcon(QStringLiteral(":/icons8-start-100.png")));
        writeLine(tr("暂停"));
    } else {
        running = true;
        ui->pushButton_pause->setIcon(QIcon(QStringLiteral(":/icons8-pause-100.png")));
        writeLine(tr("开始"));
    }
}
