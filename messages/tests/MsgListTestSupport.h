#pragma once
// Shared by the message-list tests: a fixture that leaves the process-wide list state as it found
// it (cache, queues, flags, hooks and seams), and a few file helpers.

#include "MailTestSupport.h"
#include "MsgList.h"
#include "MsgListRebuild.h"
#include "ThreadStringList.h"

#include <gtest/gtest.h>

namespace msglisttest {

using mailtest::FileBytes;
using mailtest::FileExists;
using mailtest::ScratchFolder;
using mailtest::WriteBytes;

inline void ResetMsgListState()
{
    SharedMsgList.Clear();
    ChangedFilesQueue.Clear();
    FolderChangesQueue.Clear();
    MsgListsChanged = false;
    SetMsgListSaveStepHook(nullptr);
    SetMsgListRebuildSeams(TMsgListRebuildSeams{});
    SetMsgListRebuildFolders(TMsgListRebuildFolders{});
}

class MsgListFixture : public ::testing::Test
{
protected:
    void SetUp() override { ResetMsgListState(); }
    void TearDown() override { ResetMsgListState(); }

    QByteArray Folder() const { return temp_.Path(); }
    QByteArray ListFile() const { return Folder() + "MsgList.txt"; }
    // The list file's lines through the whole-file reader (decrypting as the program does).
    QByteArrayList ListLines() const
    {
        QByteArrayList lines;
        ReadFileToStrings(ListFile(), &lines);
        return lines;
    }

    ScratchFolder temp_;
    mailtest::ScopedEncryptFiles plain_{false};
};

}  // namespace msglisttest
