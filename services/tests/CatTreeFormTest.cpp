#include "CatTreeForm.h"
#include "CatalogTestSupport.h"
#include "GribParamForm.h"
#include "GribRequestForm.h"
#include "GribRequestWindow.h"
#include "IniFile2.h"

#include <QApplication>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>

namespace {

using catalogtest::CatalogFixture;

// Answers every modal dialog, keeping its texts.
class CatTreeModalCloser : public QObject
{
public:
    CatTreeModalCloser()
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            QString text;
            for (QLabel* label : modal->findChildren<QLabel*>())
                text += label->text();
            Texts += text;
            modal->close();
        });
        timer_.start();
    }
    QStringList Texts;

private:
    QTimer timer_;
};

class CatTreeFormTest : public CatalogFixture {};

TEST_F(CatTreeFormTest, ShowsAFixtureCatalogAndPostsRequestsThroughTheRouter)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    WriteCatalog("Cat3.Loggrove.txt", {"~ColNames=Request|ID Code|Category|Description|Size|Date", "~Date=2024/03/01",
                                       "ATL=Atlantic|North Atlantic forecast|10K|2024/03/01",
                                       "PAC=Pacific|Pacific forecast|5K|2024/03/01"});
    ASSERT_TRUE(WriteStringToFile(Root() + "CatTree.txt",
                                  "Catalogs\r\n\tLoggrove\r\n\t\tAtlantic\r\n\t\tGrib Files\r\n\t\tPacific\r\n", false));
    QPointer<TCatTreeForm> window = new TCatTreeForm(nullptr);
    TCatTreeForm& form = *window;
    form.show();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Cat Tree"));
    ASSERT_TRUE(form.SelectNode("Catalogs\\Loggrove"));
    ASSERT_EQ(form.CatTreeListView->topLevelItemCount(), 2);
    EXPECT_EQ(form.ListDateBox->text(), QStringLiteral("List Date: 2024/03/01"));
    ASSERT_TRUE(form.SelectNode("Catalogs\\Loggrove\\Pacific"));
    ASSERT_EQ(form.CatTreeListView->topLevelItemCount(), 1);
    EXPECT_EQ(form.CatTreeListView->topLevelItem(0)->text(3), QStringLiteral("Pacific forecast"));

    // The operator ticks the row: one request message through the router, and the tick is kept.
    form.CatTreeListView->topLevelItem(0)->setCheckState(0, Qt::Checked);
    ASSERT_EQ(OutboxFiles().size(), 1);
    EXPECT_EQ(BodyOf(OutboxFiles().at(0)), QByteArrayList({"Send PAC"}));
    EXPECT_EQ(Routes, QByteArrayList({"auto:Post"}));
    EXPECT_EQ(form.CatTreeListView->topLevelItem(0)->text(0), QStringLiteral("Once"));
    EXPECT_TRUE(CatalogLines("Cat3.Loggrove.txt").last().contains("|1|Once|"));

    // The map's request goes through the window's Loggrove box; a bad time is an error box.
    ASSERT_TRUE(form.SelectNode("Catalogs\\Loggrove\\Grib Files"));
    EXPECT_FALSE(form.CatTreeListView->isVisibleTo(&form));
    form.LoggroveSubscribeRadioButton->setChecked(true);
    form.LoggroveSubTimeBox->setText(QStringLiteral("6 o'clock"));
    CatTreeModalCloser closer;
    EXPECT_FALSE(PostGribRequestLine("GFS:10N,20N,30W,10W|1,1|0,24|PRMSL"));
    ASSERT_EQ(closer.Texts.size(), 1);
    EXPECT_TRUE(closer.Texts[0].contains(QStringLiteral("is not a time of day"))) << closer.Texts[0].toStdString();
    form.LoggroveSubTimeBox->setText(QStringLiteral("06:00"));
    EXPECT_TRUE(PostGribRequestLine("GFS:10N,20N,30W,10W|1,1|0,24|PRMSL"));
    EXPECT_EQ(BodyOf(OutboxFiles().at(0)).last(), QByteArray("sub GFS:10N,20N,30W,10W|1,1|0,24|PRMSL time=06:00"));
    form.close();
    EXPECT_TRUE(window.isNull() || (QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete), window.isNull()));
}

// The map needs a wider pane than the list: the window grows and the tree keeps its width.
TEST_F(CatTreeFormTest, GribNodeKeepsTheTreeInSight)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    WriteCatalog("Cat3.Loggrove.txt", {"~ColNames=Request|ID Code|Category|Description|Size|Date", "~Date=2024/03/01",
                                       "ATL=Atlantic|North Atlantic forecast|10K|2024/03/01"});
    ASSERT_TRUE(WriteStringToFile(Root() + "CatTree.txt",
                                  "Catalogs\r\n\tLoggrove\r\n\t\tAtlantic\r\n\t\tGrib Files\r\n", false));
    QPointer<TCatTreeForm> form = new TCatTreeForm(nullptr, "Text");
    form->resize(850, 420);  // room for the list beside the tree, not for the map
    form->show();
    ASSERT_TRUE(form->SelectNode("Catalogs\\Loggrove\\Atlantic"));
    QCoreApplication::processEvents();
    const int tree = form->Splitter1->sizes().value(0);
    ASSERT_GE(tree, 100);
    ASSERT_TRUE(form->SelectNode("Catalogs\\Loggrove\\Grib Files"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(form->GribMap()->isVisible());
    // Wide enough for the tree as it was and the map's pane at its smallest.
    QWidget* right = form->Splitter1->widget(1);
    EXPECT_GE(form->Splitter1->width(), tree + form->Splitter1->handleWidth() + right->minimumSizeHint().width());
    EXPECT_EQ(form->Splitter1->sizes().value(0), tree);
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The view comes back as it was left, the GRIB node shows the map inside the window, the column
// widths are kept in the catalog file, and the list sorts by the browser's rule.
TEST_F(CatTreeFormTest, ViewStateEmbeddedMapColumnWidthsAndSorting)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    WriteCatalog("Cat3.Loggrove.txt", {"~ColNames=Request|ID Code|Category|Description|Size|Date", "~Date=2024/03/01",
                                       "ATL=Atlantic|North Atlantic forecast|10|2024/03/01",
                                       "BIG=Atlantic|Big forecast|200|2024/03/01", "NOS=Atlantic|No size||2024/03/01",
                                       "PAC=Pacific|Pacific forecast|5|2024/03/01"});
    ASSERT_TRUE(WriteStringToFile(Root() + "CatTree.txt",
                                  "Catalogs\r\n\tLoggrove\r\n\t\tAtlantic\r\n\t\tGrib Files\r\n\t\tPacific\r\n", false));
    QPointer<TCatTreeForm> form = new TCatTreeForm(nullptr, "Text");
    form->resize(900, 600);
    form->show();
    EXPECT_EQ(form->SelectedNodePath(), QByteArray("Catalogs\\Loggrove\\Atlantic"));  // the text mode's default
    ASSERT_EQ(form->CatTreeListView->topLevelItemCount(), 3);

    // "Size" sorts descending first, the empty size last in both directions.
    auto codes = [&form] {
        QByteArrayList list;
        for (int i = 0; i < form->CatTreeListView->topLevelItemCount(); ++i)
            list.append(UnicodeToAnsi(form->CatTreeListView->topLevelItem(i)->text(1)));
        return list;
    };
    form->SortByColumn(4);
    EXPECT_EQ(codes(), QByteArrayList({"BIG", "ATL", "NOS"}));
    form->SortByColumn(4);
    EXPECT_EQ(codes(), QByteArrayList({"ATL", "BIG", "NOS"}));

    form->CatTreeListView->setCurrentItem(form->CatTreeListView->topLevelItem(1));
    form->CatTreeListView->setColumnWidth(3, 321);
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(CatalogHeaderValue(CatalogLines("Cat3.Loggrove.txt"), "~ColWidth").split('|').value(3), QByteArray("321"));

    // Opened again without a mode: the node and the row as they were left.
    form = new TCatTreeForm(nullptr);
    form->show();
    EXPECT_EQ(form->SelectedNodePath(), QByteArray("Catalogs\\Loggrove\\Atlantic"));
    ASSERT_NE(form->CatTreeListView->currentItem(), nullptr);
    EXPECT_EQ(form->CatTreeListView->currentItem()->text(1), QStringLiteral("BIG"));
    EXPECT_EQ(form->CatTreeListView->columnWidth(3), 321);
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Opened again in the GRIB mode: the map sits in the window's GRIB panel.
    form = new TCatTreeForm(nullptr, "Grib");
    form->show();
    EXPECT_EQ(form->SelectedNodePath(), QByteArray("Catalogs\\Loggrove\\Grib Files"));
    ASSERT_NE(form->GribMap(), nullptr);
    EXPECT_TRUE(form->GribPanel->isAncestorOf(form->GribMap()));
    EXPECT_FALSE(form->GribMap()->isWindow());
    EXPECT_TRUE(form->GribMap()->isVisible());
    EXPECT_FALSE(form->CatTreeListView->isVisible());
    EXPECT_TRUE(form->LoggroveSendRadioButton->isChecked());

    // The toolbar's text button on the open window: back to the last text node.
    form->ChangeStartMode("Text");
    EXPECT_EQ(form->SelectedNodePath(), QByteArray("Catalogs\\Loggrove\\Atlantic"));
    EXPECT_FALSE(form->GribPanel->isVisible());
    EXPECT_EQ(form->CatTreeListView->topLevelItemCount(), 3);
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(UserIni->ReadString("Cat Tree", "Last Text Node", ""), QByteArray("Catalogs\\Loggrove\\Atlantic"));
    EXPECT_EQ(UserIni->ReadString("Cat Tree", "Last Grib Node", ""), QByteArray("Catalogs\\Loggrove\\Grib Files"));
}

} // namespace
