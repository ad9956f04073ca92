/*
 * Builds a scrollable column that wraps each added widget in its own ToolPage and appends that
 * page after the earlier ones.
 */
#include "ToolBox.h"

#include "LocaleCodec.h"
#include "ToolPage.h"
#include "ui_ToolBox.h"

#include <QVBoxLayout>

ToolBox::ToolBox(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::ToolBox)
{
    ui->setupUi(this);
    applyLocaleCodec();
    pageLayout = new QVBoxLayout;
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(2);
    // The stretch below the pages keeps them packed at the top.
    auto* content = new QWidget(this);
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(pageLayout);
    outer->addStretch(1);
    ui->scrollArea->setWidget(content);
}

ToolBox::~ToolBox()
{
    delete ui;
}

void ToolBox::addPage(const QString& title, QWidget* widget)
{
    auto* page = new ToolPage(this);
    page->addWidget(title, widget);
    // Appending to the nested pageLayout, not to the outer layout, keeps the new page ahead of the
    // stretch.
    pageLayout->addWidget(page);
}
