// The client's dealings with the game data rather than the game: a pure
// server's archive list, the version check with the master, and archive
// downloads into the save path.

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/Session.h"
#include "framework/async/AsyncClient.h"
#include "framework/async/AsyncNetwork.h"
#include "framework/async/AsyncProtocol.h"
#include "framework/async/ServerSession.h"
#include "library/BitMsg.h"
#include "library/ReplacingFile.h"
#include "library/Str.h"
#include "sys/Sys.h"

namespace {

// The archives this client has loaded as the pure server asked for them.
void WriteOwnPureList(koBitMsg& out) {
    int checksums[MAX_ASYNC_PURE_PAKS];
    memset(checksums, 0, sizeof(checksums));
    int gamePakChecksum = 0;
    fileSystem->GetPureServerChecksums(checksums, -1, &gamePakChecksum);
    // Net_WritePureList gets the array without a count, so the last slot is forced to zero to give
    // the list an end even when the file system filled the whole array.
    checksums[MAX_ASYNC_PURE_PAKS - 1] = 0;
    Net_WritePureList(out, checksums, gamePakChecksum);
}

// A downloaded archive lands under this name in the save path: one plain
// "*.pk4" name, optionally under one game folder, nothing that climbs out.
bool IsSafeArchiveName(const char* name) {
    // Refusing the backslash here is what lets the folder test at the end look for forward slashes
    // alone. The ".." test covers the whole name, so "a..b.pk4" is refused too.
    if (name == nullptr || name[0] == '\0' || name[0] == '/' || name[0] == '\\' ||
        strstr(name, "..") != nullptr || strchr(name, ':') != nullptr || strchr(name, '\\') != nullptr) {
        return false;
    }
    for (const char* c = name; *c != '\0'; c++) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // taken for control characters.
        if (static_cast<unsigned char>(*c) < 0x20) {
            return false;
        }
    }
    const size_t length = strlen(name);
    // Five characters are the shortest name, one before the extension: "a.pk4" passes and ".pk4"
    // does not. Case is ignored, so "A.PK4" passes as well.
    if (length < 5 || koStr::Icmp(name + length - 4, ".pk4") != 0) {
        return false;
    }
    // A "pak" name is allowed: it is how a mod names its archives, a download
    // is only asked for when the archive is missing, one already present is
    // never overwritten, and game code is never taken from the save path.
    const char* slash = strchr(name, '/');
    // "maps.pk4" and "mod/maps.pk4" pass; "mod/sub/maps.pk4" has a second slash and fails.
    return slash == nullptr || strchr(slash + 1, '/') == nullptr;
}

// Only web addresses reach the desktop's browser.
bool IsWebURL(const char* url) {
    return url != nullptr && (koStr::Icmpn(url, "http://", 7) == 0 || koStr::Icmpn(url, "https://", 8) == 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Pure lists

bool koAsyncClient::ValidatePureServerChecksums(const netadr_t from, const koBitMsg& msg) {
    // True means the caller may go on and report its archives. On false this method has already
    // done what the case needs (a warning, a disconnect, a restart, a reconnect or a download
    // request), so callers just return.
    int checksums[MAX_ASYNC_PURE_PAKS];
    if (!Net_ReadPureList(msg, checksums)) {
        common->Warning("MAX_PURE_PAKS ( %d ) exceeded in koAsyncClient::ProcessPureMessage\n",
                        MAX_ASYNC_PURE_PAKS);
        return false;
    }
    // The game code checksum follows the list in the message, so it can only be read once the
    // whole list has been.
    const int gamePakChecksum = msg.ReadLong();
    int missingChecksums[MAX_ASYNC_PURE_PAKS];
    memset(missingChecksums, 0, sizeof(missingChecksums));
    int missingGamePakChecksum = 0;
    const pureListReply_t reply = fileSystem->SetPureServerChecksums(
        checksums, gamePakChecksum, missingChecksums, &missingGamePakChecksum);
    // The loop that counts the missing archives stops only at a zero; this one keeps it inside the
    // array.
    missingChecksums[MAX_ASYNC_PURE_PAKS - 1] = 0;
    switch (reply) {
        case PURE_OK:
            return true;
        case PURE_RESTART:
            // EXEC_NOW runs the disconnect before the next line, so nothing it does to the state
            // can replace CS_PURE_RESTART. The file system must hold the restart checksums before
            // reloadEngine runs.
            cmdSystem->BufferCommandText(EXEC_NOW, "disconnect");
            clientState = CS_PURE_RESTART;
            fileSystem->SetRestartChecksums(checksums, gamePakChecksum);
            cmdSystem->BufferCommandText(EXEC_NOW, "reloadEngine");
            return false;
        case PURE_MISSING: {
            koStr checkSums;
            int numMissing = 0;
            // Counts ordinary archives only; a missing game code archive is reported apart,
            // through missingGamePakChecksum.
            while (missingChecksums[numMissing] != 0) {
                checkSums += va("0x%x ", missingChecksums[numMissing]);
                numMissing++;
            }
            // With downloads switched off the player can only be told what is missing. The text is
            // put together before the disconnect, and each part is added only when it applies.
            if (koAsyncNetwork::clientDownload.GetInteger() == 0) {
                koStr message;
                sprintf(message, Net_Translate("#str_07210"), Sys_NetAdrToString(from));
                if (numMissing > 0) {
                    koStr part;
                    sprintf(part, Net_Translate("#str_06751"), numMissing, checkSums.c_str());
                    message += part;
                }
                if (missingGamePakChecksum != 0) {
                    koStr part;
                    sprintf(part, Net_Translate("#str_06750"), missingGamePakChecksum);
                    message += part;
                }
                common->Printf("%s", message.c_str());
                cmdSystem->BufferCommandText(EXEC_NOW, "disconnect");
                if (session != nullptr) {
                    session->MessageBox(MSGBOX_OK, message.c_str(), Net_Translate("#str_06735"), true);
                }
            } else if (clientState >= CS_CONNECTED) {
                // Archives are only negotiated before a connection.
                cmdSystem->BufferCommandText(EXEC_NOW, "reconnect");
            } else {
                common->DPrintf("missing %d paks: %s\n", numMissing + (missingGamePakChecksum != 0 ? 1 : 0),
                                checkSums.c_str());
                if (missingGamePakChecksum != 0) {
                    common->DPrintf("game code pak: 0x%x\n", missingGamePakChecksum);
                }
                // This also stores the set in dlChecksums, which ProcessDownloadInfoMessage needs
                // to match the server's offers to what was asked.
                const int request = GetDownloadRequest(missingChecksums, numMissing, missingGamePakChecksum);
                byte buffer[MAX_ASYNC_MESSAGE_SIZE];
                koBitMsg out;
                Net_InitMessage(out, buffer, sizeof(buffer));
                Net_BeginConnectionless(out, "downloadRequest");
                out.WriteLong(serverChallenge);
                out.WriteShort(clientId);
                out.WriteLong(request);
                // The game code checksum goes first even when it is zero, then the archives, then
                // a closing zero. This is the slot order of dlChecksums, and the reply is matched
                // to it by position alone.
                out.WriteLong(missingGamePakChecksum);
                for (int i = 0; i < numMissing; i++) {
                    out.WriteLong(missingChecksums[i]);
                }
                out.WriteLong(0);
                clientPort.SendPacket(from, out.GetReadData(), out.GetCurSize());
            }
            return false;
        }
        case PURE_NODLL:
            common->Printf(Net_Translate("#str_07211"), Sys_NetAdrToString(from));
            cmdSystem->BufferCommandText(EXEC_NOW, "disconnect");
            return false;
        default:
            // A reply without a case of its own counts as accepted.
            return true;
    }
}

// Returns the id by which the server's answer will be known. Asking again for the same set while a
// request is open gives the same id, so a repeated pure list does not make an answer already under
// way look wrong.
int koAsyncClient::GetDownloadRequest(const int checksums[MAX_ASYNC_PURE_PAKS], int count,
                                      int gamePakChecksum) {
    if (count < 0) {
        count = 0;
    }
    // Two slots are kept free: slot 0 for the game code archive and one after the list for the
    // closing zero, so the index count + 1 is at most MAX_ASYNC_PURE_PAKS - 1.
    if (count > MAX_ASYNC_PURE_PAKS - 2) {
        count = MAX_ASYNC_PURE_PAKS - 2;
    }
    // Mends a fault: an answered request (-1) was handed out again, and a
    // shorter set that began like the stored one kept the stored count.
    if (dlRequest != -1 && dlChecksums[0] == gamePakChecksum &&
        memcmp(dlChecksums + 1, checksums, sizeof(int) * count) == 0 && dlChecksums[count + 1] == 0) {
        return dlRequest;
    }
    dlChecksums[0] = gamePakChecksum;
    memcpy(dlChecksums + 1, checksums, sizeof(int) * count);
    dlChecksums[count + 1] = 0;
    // The mask keeps the id within 0 to 32767, so it can never equal -1, which means that no
    // request is open. At 1000 ms, 69069001 masks to 26825.
    dlRequest = (Sys_Milliseconds() * 69069 + 1) & 0x7fff;
    // Slot 0 counts only when a game code archive is really missing: three missing archives give
    // 3, or 4 together with game code.
    dlCount = count + (gamePakChecksum != 0 ? 1 : 0);
    return dlRequest;
}

// Answers the pure list that arrives during the connect handshake. A list that comes in any other
// state is dropped, since the reply belongs to that one step.
void koAsyncClient::ProcessPureMessage(const netadr_t from, const koBitMsg& msg) {
    if (clientState != CS_CONNECTING) {
        common->Printf("clientState != CS_CONNECTING, pure msg ignored\n");
        return;
    }
    if (!ValidatePureServerChecksums(from, msg)) {
        return;
    }
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg out;
    Net_InitMessage(out, buffer, sizeof(buffer));
    Net_BeginConnectionless(out, "pureClient");
    out.WriteLong(serverChallenge);
    out.WriteShort(clientId);
    // The list is read back from the file system after validation, so the server gets what is
    // loaded here and not an echo of its own list.
    WriteOwnPureList(out);
    clientPort.SendPacket(from, out.GetReadData(), out.GetCurSize());
}

// The counterpart of ProcessPureMessage for a running connection: the list comes over the reliable
// channel, the map is loaded again with the accepted archives, and the answer goes back over the
// same channel.
void koAsyncClient::ProcessReliableMessagePure(const koBitMsg& msg) {
    if (session != nullptr) {
        session->SetGUI(nullptr, nullptr);
    }
    const int initId = msg.ReadLong();
    // A list sent for another game initialisation must not change the archives or reload the map
    // of the current one.
    if (initId != gameInitId) {
        common->DPrintf("ignoring pure server checksum from an outdated gameInitId (%d)\n", initId);
        return;
    }
    // In CS_CONNECTED or later, missing archives lead to a reconnect here when downloads are on,
    // and the request is made in the new handshake.
    if (!ValidatePureServerChecksums(serverAddress, msg)) {
        return;
    }
    if (koAsyncNetwork::verbose.GetBool()) {
        common->Printf("received new pure server info. ExecuteMapChange and report back\n");
    }
    // On false the client has already left the server, so there is nobody to report to.
    if (!LoadServerMap(true)) {
        return;
    }
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg out;
    Net_InitMessage(out, buffer, sizeof(buffer));
    out.WriteByte(CLIENT_RELIABLE_MESSAGE_PURE);
    // The id tells the server which game initialisation this report belongs to.
    out.WriteLong(gameInitId);
    WriteOwnPureList(out);
    SendReliable(out);
}

// ---------------------------------------------------------------------------
// Version check

void koAsyncClient::SendVersionCheck(bool fromMenu) {
    // An automatic check starts only from UPDATE_NONE. One asked for in the menu may be repeated
    // from any state and starts the wait afresh.
    if (updateState != UPDATE_NONE && !fromMenu) {
        common->DPrintf("up-to-date check was already performed\n");
        return;
    }
    // A version check needs no game server, so it can be the first thing to use the port.
    InitPort();
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg msg;
    Net_InitMessage(msg, buffer, sizeof(buffer));
    Net_BeginConnectionless(msg, "versionCheck");
    msg.WriteLong(ASYNC_PROTOCOL_VERSION);
    msg.WriteShort(ASYNC_OS_ID);
    msg.WriteString(cvarSystem->GetCVarString("si_version"));
    msg.WriteString(cvarSystem->GetCVarString("com_guid"));
    clientPort.SendPacket(koAsyncNetwork::GetMasterAddress(), msg.GetReadData(), msg.GetCurSize());
    common->DPrintf("sent a version check request\n");
    updateState = UPDATE_SENT;
    // HandleDownloads measures UPDATE_WAIT_MSEC from here, in client time.
    updateSentTime = clientTime;
    // Remembers whether the player is waiting for an answer; an automatic check that finds nothing
    // ends without a box.
    showUpdateMessage = fromMenu;
}

// Reports the progress of an update to the master. HandleDownloads sends 0 when the download
// starts, 1 once the file is saved under its name and 2 when it failed. The small buffer is enough
// because the message carries no text of variable length.
void koAsyncClient::SendVersionDLUpdate(int state) {
    byte buffer[64];
    koBitMsg msg;
    Net_InitMessage(msg, buffer, sizeof(buffer));
    Net_BeginConnectionless(msg, "versionDL");
    msg.WriteLong(ASYNC_PROTOCOL_VERSION);
    msg.WriteShort(state);
    clientPort.SendPacket(koAsyncNetwork::GetMasterAddress(), msg.GetReadData(), msg.GetCurSize());
}

void koAsyncClient::ProcessVersionMessage(const netadr_t, const koBitMsg& msg) {
    // Only a reply to an open request counts. Once HandleDownloads has given up waiting the state
    // is UPDATE_DONE, and a late reply ends here.
    if (updateState != UPDATE_SENT) {
        common->Printf("ProcessVersionMessage: version reply, != UPDATE_SENT\n");
        return;
    }
    common->Printf("A new version is available\n");
    char text[MAX_NET_STRING];
    msg.ReadString(text, sizeof(text));
    // One buffer serves all three strings, so each is copied out before the next read overwrites
    // it. The reads have to keep the order of the fields in the message.
    updateMSG = text;
    updateDirectDownload = msg.ReadByte() > 0;
    msg.ReadString(text, sizeof(text));
    updateURL = text;
    updateMime = msg.ReadByte();
    msg.ReadString(text, sizeof(text));
    updateFallback = text;
    // Set last, when all the fields are filled in; HandleDownloads then asks the player on a later
    // call.
    updateState = UPDATE_READY;
}

// ---------------------------------------------------------------------------
// Downloads

void koAsyncClient::CopyDownloadedFile(koFile* from, const downloadListEntry_t& entry, bool& failed) {
    // Failure is assumed from the start, so each early return reports it; only a committed file
    // clears the flag.
    failed = true;
    // Mends a fault: a download named like a file already here overwrote it.
    if (fileSystem->FindFile(entry.filename.c_str()) != FIND_FILE_ABSENT) {
        common->Warning("%s already exists, the download is not saved", entry.filename.c_str());
        return;
    }
    koStr finalPath = cvarSystem->GetCVarString("fs_savepath");
    finalPath.AppendPath(entry.filename.c_str());
    // The name may hold a game folder, so the path is prepared before a file is opened in it.
    fileSystem->CreateOSPath(finalPath.c_str());
    // Mends a fault: the archive was written in place, so a failed write (a
    // full disk) left a cut archive under its name; it takes the name only whole.
    koReplacingFile saveas(finalPath.c_str());
    if (saveas.File() == nullptr) {
        common->Warning("could not open %s for writing", finalPath.c_str());
        return;
    }
    // A chunk is one megabyte, too much to put on the stack without risk, so it lives on the heap
    // and is freed on return.
    std::vector<char> buffer(COPY_CHUNK);
    // The length is measured by seeking to the end. The seek back is needed because the download
    // left the file position behind what it wrote.
    from->Seek(0, FS_SEEK_END);
    const int remaining = from->Tell();
    from->Seek(0, FS_SEEK_SET);
    int left = remaining;
    while (left > 0) {
        // The last chunk is whatever is left: 2500000 bytes are copied as 1048576, 1048576 and
        // 402848.
        const int want = left < COPY_CHUNK ? left : COPY_CHUNK;
        const int got = from->Read(buffer.data(), want);
        if (got != want) {
            common->FatalError("short read %d of %d in koFileSystem::HandleDownload", got, want);
        }
        const int put = saveas.File()->Write(buffer.data(), want);
        if (put != want) {
            common->FatalError("short write %d of %d in koFileSystem::HandleDownload", put, want);
        }
        left -= want;
    }
    // Bytes a write only buffered fail at the close: none of the archive was saved.
    if (!saveas.Commit()) {
        common->FatalError("short write %d of %d in koFileSystem::HandleDownload", 0, remaining);
    }
    common->Printf("saved as %s\n", finalPath.c_str());
    failed = false;
}

// Does at most one job a call, in this order: end an unanswered version check, wait for a running
// transfer, handle a ready update, work through the archive list. The update part returns on all
// its paths, so archives wait for a later call.
void koAsyncClient::HandleDownloads() {
    // Silence is the only sign that there is no update, as ProcessVersionMessage takes any reply
    // to mean a new version.
    if (updateState == UPDATE_SENT && clientTime > updateSentTime + UPDATE_WAIT_MSEC) {
        updateState = UPDATE_DONE;
        if (showUpdateMessage) {
            if (session != nullptr) {
                session->MessageBox(MSGBOX_OK, Net_Translate("#str_04839"), Net_Translate("#str_04837"),
                                    true);
            }
            showUpdateMessage = false;
        }
        common->DPrintf("No update available\n");
        return;
    }
    // Updates and archives share the one backgroundDownload record, which must not be refilled
    // while a transfer still uses it.
    if (!backgroundDownload.completed) {
        return;
    }
    if (updateState == UPDATE_READY) {
        const char* answer = session != nullptr
                                 ? session->MessageBox(MSGBOX_YESNO, updateMSG.c_str(),
                                                       Net_Translate("#str_04330"), true, "yes")
                                 : nullptr;
        // No session, a cancelled box and an empty answer all count as no. The state moves on so
        // that the question is not put again on the next call.
        if (answer == nullptr || answer[0] == '\0') {
            updateState = UPDATE_DONE;
            return;
        }
        if (!updateDirectDownload) {
            // Mends a fault: any address the master sent was opened, local files
            // and programs included; only web addresses are.
            if (IsWebURL(updateURL.c_str())) {
                sys->OpenURL(updateURL.c_str(), true);
            }
            updateState = UPDATE_DONE;
            return;
        }
        updateURL.ExtractFileName(updateFile);
        // An address that ends in a slash leaves no file name, and there would be nothing to save
        // under.
        const bool plainName = updateFile.Length() > 0 && strstr(updateFile.c_str(), "..") == nullptr;
        // Mends a fault: the update file was emptied and written in place, and
        // removed when the download failed, so a file of that name already in
        // the save path was lost, and a failed write left a cut one; it takes
        // the name only whole.
        std::unique_ptr<koReplacingFile> out;
        if (plainName) {
            out.reset(new koReplacingFile(updateFile.c_str(), "fs_savepath"));
        }
        koFile* file = out != nullptr ? out->File() : nullptr;
        if (file == nullptr) {
            common->Warning("could not create the update file %s", updateFile.c_str());
            updateState = UPDATE_DONE;
            return;
        }
        // The record is reused, so what an earlier transfer left in it is reset before it is
        // handed over. The file still belongs to the replacing file; the record only borrows it.
        backgroundDownload.opcode = 0;
        backgroundDownload.file = file;
        backgroundDownload.url = updateURL;
        backgroundDownload.urlError[0] = '\0';
        backgroundDownload.status = 0;
        backgroundDownload.totalBytes = 0;
        backgroundDownload.doneBytes = 0;
        backgroundDownload.completed = false;
        fileSystem->BackgroundDownload(&backgroundDownload);
        updateState = UPDATE_DOWNLOADING;
        SendVersionDLUpdate(0);
        if (session != nullptr) {
            session->DownloadProgressBox(&backgroundDownload, va("Downloading %s\n", updateFile.c_str()));
        }
        updateState = UPDATE_DONE;
        // The borrowed pointer is dropped before the replacing file is committed or destroyed, so
        // the record never points at a closed file.
        backgroundDownload.file = nullptr;
        // A download whose bytes did not all reach the file failed as well.
        if (backgroundDownload.status == 2 && out->Commit()) {
            SendVersionDLUpdate(1);
            // The path is copied because the boxes that follow show it after the commit.
            const koStr fullPath = out->FullPath();
            const char* run = session != nullptr
                                  ? session->MessageBox(MSGBOX_YESNO, Net_Translate("#str_04331"),
                                                        Net_Translate("#str_04332"), true, "yes")
                                  : nullptr;
            // Mends a fault: a downloaded file was started as a program unchecked;
            // it is only shown to the user.
            if (run != nullptr && run[0] != '\0') {
                common->Printf("the update was saved as %s\n", fullPath.c_str());
            }
            if (session != nullptr) {
                session->MessageBox(MSGBOX_OK, va(Net_Translate("#str_04333"), fullPath.c_str()),
                                    Net_Translate("#str_04334"), true);
            }
        } else {
            if (backgroundDownload.urlError[0] != '\0') {
                common->Warning("update download failed. curl error: %s", backgroundDownload.urlError);
            }
            SendVersionDLUpdate(2);
            // The partial file goes; a file already under the name stays.
            out.reset();
            if (session != nullptr) {
                session->MessageBox(MSGBOX_OK, Net_Translate("#str_04335"), Net_Translate("#str_04336"),
                                    true);
            }
            // The fallback page is only for a failed download, and it passes the same web address
            // test as the main one.
            if (updateFallback.Length() > 0 && IsWebURL(updateFallback.c_str())) {
                sys->OpenURL(updateFallback.c_str(), true);
            } else {
                common->Printf("no fallback URL\n");
            }
        }
        return;
    }
    if (dlList.Num() == 0) {
        return;
    }
    // Taken before the loop removes entries, so that the second number in the "(2/3)" of the title
    // stays the same throughout.
    const int total = dlList.Num();
    int index = 1;
    currentDlSize = 0;
    // Each pass removes an entry or clears the list.
    while (dlList.Num() > 0) {
        // A copy, so that the name, address and checksum stay valid whatever happens to the list
        // during the pass.
        const downloadListEntry_t entry = dlList[0];
        // ProcessDownloadInfoMessage leaves the address empty for archives that were refused or
        // not offered; they only held a place in the list.
        if (entry.url.Length() == 0) {
            dlList.RemoveIndex(0);
            continue;
        }
        common->Printf("start download for %s\n", entry.url.c_str());
        // The transfer goes to a temporary file, so an unfinished download never appears under an
        // archive's name.
        koFile* tmp = fileSystem->MakeTemporaryFile();
        if (tmp == nullptr) {
            common->Warning("could not create temporary file");
            // Clearing the list ends the whole batch; entries left in it would be tried again on
            // the next call.
            dlList.Clear();
            return;
        }
        backgroundDownload.opcode = 0;
        backgroundDownload.file = tmp;
        backgroundDownload.url = entry.url;
        backgroundDownload.urlError[0] = '\0';
        backgroundDownload.status = 0;
        backgroundDownload.totalBytes = entry.size;
        backgroundDownload.doneBytes = 0;
        backgroundDownload.completed = false;
        fileSystem->BackgroundDownload(&backgroundDownload);
        koStr title;
        sprintf(title, Net_Translate("#str_07213"), entry.filename.c_str());
        if (total > 1) {
            title += va(" (%d/%d)", index, total);
        }
        int start = 0;
        int end = 100;
        // Each archive gets its share of one bar for the whole batch. With sizes 1000 and 3000 the
        // first runs from 0 to 25 and the second from 25 to 100. A total of zero keeps the full
        // range and avoids a division by zero. The float product cannot overflow as an int would.
        if (totalDlSize != 0) {
            start = static_cast<int>(static_cast<float>(currentDlSize) * 100.0f /
                                     static_cast<float>(totalDlSize));
            end = static_cast<int>(static_cast<float>(currentDlSize + entry.size) * 100.0f /
                                   static_cast<float>(totalDlSize));
        }
        if (session != nullptr) {
            session->DownloadProgressBox(&backgroundDownload, title.c_str(), start, end);
        }
        if (backgroundDownload.status == 2) {
            common->Printf("file downloaded\n");
            bool failed = true;
            CopyDownloadedFile(tmp, entry, failed);
            // The temporary file is closed whether or not the copy worked, and on the failed
            // download path further down too.
            fileSystem->CloseFile(tmp);
            // One archive that cannot be saved ends the batch without a reconnect, since the set
            // would still be incomplete.
            if (failed) {
                dlList.Clear();
                return;
            }
            // The archive's own checksum is compared with the one this client asked for, kept in
            // entry.checksum, and not with anything the server said in its offer. Zero counts as a
            // failure as well.
            const int checksum = fileSystem->AddZipFile(entry.filename.c_str());
            if (checksum == 0 || checksum != entry.checksum) {
                if (session != nullptr) {
                    session->MessageBox(MSGBOX_OK, va(Net_Translate("#str_07214"), checksum, entry.checksum),
                                        "Download failed", true);
                }
                // A wrong archive must not keep the name: CopyDownloadedFile refuses a name that
                // already exists, so a later download of the right one would fail.
                fileSystem->RemoveFile(entry.filename.c_str());
                dlList.Clear();
                return;
            }
            currentDlSize += entry.size;
            index++;
            dlList.RemoveIndex(0);
            continue;
        }
        fileSystem->CloseFile(tmp);
        common->Warning("download failed: %s", entry.url.c_str());
        if (backgroundDownload.urlError[0] != '\0') {
            common->Warning("curl error: %s", backgroundDownload.urlError);
        }
        if (session != nullptr) {
            session->MessageBox(MSGBOX_OK, Net_Translate("#str_07215"), Net_Translate("#str_07216"), true);
        }
        dlList.Clear();
        return;
    }
    // Reached only when no entry failed. The command is appended, so it runs after this method has
    // returned, and the new handshake finds the added archives.
    cmdSystem->BufferCommandText(EXEC_APPEND, "reconnect\n");
}

void koAsyncClient::ProcessDownloadInfoMessage(const netadr_t from, const koBitMsg& msg) {
    const int request = msg.ReadLong();
    const int type = msg.ReadByte();
    // Only the answer to the open request is heard; with no request open, even a message that
    // carries -1 is refused.
    if (dlRequest == -1 || request != dlRequest) {
        common->Warning("bad download id from server, ignored");
        return;
    }
    // The id is used up here, so a repeated answer is ignored and the next GetDownloadRequest
    // makes a new one.
    dlRequest = -1;
    (void)from;
    if (type == SERVER_DL_REDIRECT) {
        char url[MAX_NET_STRING];
        msg.ReadString(url, sizeof(url));
        // The connection is ended before the box opens, so the player can take any time to answer.
        cmdSystem->BufferCommandText(EXEC_NOW, "disconnect");
        const char* answer = session != nullptr
                                 ? session->MessageBox(MSGBOX_YESNO, va(Net_Translate("#str_07217"), url),
                                                       Net_Translate("#str_07218"), true, "yes")
                                 : nullptr;
        if (answer != nullptr && answer[0] != '\0' && IsWebURL(url)) {
            sys->OpenURL(url, true);
        }
        return;
    }
    // Any other type means that the server offers nothing to fetch.
    if (type != SERVER_DL_LIST) {
        cmdSystem->BufferCommandText(EXEC_NOW, "disconnect");
        if (session != nullptr) {
            session->MessageBox(MSGBOX_OK, Net_Translate("#str_07223"), Net_Translate("#str_07218"), true);
        }
        return;
    }
    // The message, dlChecksums and dlCount are all used further down, so they have to outlive the
    // disconnect.
    cmdSystem->BufferCommandText(EXEC_NOW, "disconnect");
    // Entries still in the list belong to a batch HandleDownloads has yet to finish; adding to it
    // would mix two sets.
    if (dlList.Num() != 0) {
        common->Warning("tried to process a download list while already busy downloading things");
        return;
    }
    totalDlSize = 0;
    bool gotAll = true;
    int pos = 0;
    // Each entry takes at least one byte; a message ends with -1 reads.
    for (int guard = 0; guard < MAX_ASYNC_MESSAGE_SIZE; guard++) {
        const int kind = msg.ReadByte();
        if (kind == SERVER_PAK_END || kind < 0) {
            break;
        }
        // Offers carry no checksum and are matched by position. If dlChecksums starts 0, 0xa, 0xb,
        // the first answer is for game code, the second for 0xa and the third for 0xb. A position
        // past the array gets 0.
        const int requested = pos < MAX_ASYNC_PURE_PAKS ? dlChecksums[pos] : 0;
        if (kind == SERVER_PAK_YES) {
            char name[MAX_NET_STRING];
            char url[MAX_NET_STRING];
            msg.ReadString(name, sizeof(name));
            msg.ReadString(url, sizeof(url));
            const int size = msg.ReadLong();
            // What the console shows of them, without the server's control characters.
            char shownName[MAX_NET_STRING];
            char shownUrl[MAX_NET_STRING];
            Net_CleanPeerLines(name, shownName, sizeof(shownName));
            Net_CleanPeerLines(url, shownUrl, sizeof(shownUrl));
            downloadListEntry_t entry;
            entry.filename = name;
            entry.url = url;
            entry.size = size;
            entry.checksum = requested;
            // Mends a fault: game code came from a server and ran unchecked;
            // the first entry is the game-code archive's place, and what is
            // offered there is never fetched.
            if (pos == 0) {
                common->Printf("game code archive %s is not downloaded\n", shownName);
                // The entry is still appended, with an empty address that HandleDownloads skips,
                // so the comparison with dlCount sees that this place was answered.
                entry.url.Clear();
                entry.size = 0;
                gotAll = false;
            } else if (!IsSafeArchiveName(name) || !IsWebURL(url) || size < 0 ||
                       size > INT_MAX - totalDlSize) {
                // Mends a fault: an archive name or address from the server wrote
                // outside the save path or opened any kind of address, and sizes
                // summed past what the total can hold; such entries are refused.
                common->Warning("refused download of %s from %s", shownName, shownUrl);
                entry.url.Clear();
                entry.size = 0;
                gotAll = false;
            } else {
                // The size test above keeps this sum within an int: with 2000000000 already
                // counted, a size above 147483647 is refused.
                totalDlSize += size;
                common->Printf("download %s from %s ( 0x%x )\n", shownName, shownUrl, requested);
            }
            dlList.Append(entry);
            pos++;
        } else if (kind == SERVER_PAK_NO) {
            char name[MAX_NET_STRING];
            msg.ReadString(name, sizeof(name));
            char shownName[MAX_NET_STRING];
            Net_CleanPeerLines(name, shownName, sizeof(shownName));
            downloadListEntry_t entry;
            entry.filename = name;
            entry.size = 0;
            entry.checksum = 0;
            dlList.Append(entry);
            // A no for slot 0 is harmless when its checksum is zero, because no game code archive
            // was missing; any other no leaves the set incomplete.
            if (pos != 0 || dlChecksums[0] != 0) {
                common->Printf("no download offered for %s ( 0x%x )\n", shownName, requested);
                gotAll = false;
            }
            pos++;
        } else {
            // An unknown kind still uses up its position, so the answers after it keep their
            // places.
            pos++;
        }
    }
    // A reply that ends early or skips places leaves a shorter list, and the player is then asked
    // the question for an incomplete set.
    if (dlList.Num() < dlCount) {
        common->Printf("%d files were ignored by the server\n", dlCount - dlList.Num());
        gotAll = false;
    }
    koStr sizeText;
    sizeText.BestUnit("%.2f", static_cast<float>(totalDlSize), MEASURE_BYTES);
    cmdSystem->BufferCommandText(EXEC_NOW, "disconnect");
    // Without a session nobody can agree, so the answer is no.
    auto ask = [](const char* message) {
        if (session == nullptr) {
            return false;
        }
        const char* answer =
            session->MessageBox(MSGBOX_YESNO, message, Net_Translate("#str_07218"), true, "yes");
        return answer != nullptr && answer[0] != '\0';
    };
    if (totalDlSize == 0) {
        // The list may still hold entries with empty addresses. Left there, HandleDownloads would
        // drop them one by one and then reconnect with nothing gained.
        dlList.Clear();
        if (session != nullptr) {
            session->MessageBox(MSGBOX_OK, Net_Translate("#str_07219"), Net_Translate("#str_07218"), true);
        }
        return;
    }
    if (gotAll) {
        // Only the value 1 asks first; with other values a complete offer goes ahead without a
        // question. A list that is kept is picked up by HandleDownloads.
        if (koAsyncNetwork::clientDownload.GetInteger() == 1 &&
            !ask(va(Net_Translate("#str_07224"), sizeText.c_str()))) {
            dlList.Clear();
        }
        return;
    }
    // An incomplete offer is put to the player whatever the download setting, because fetching it
    // will not supply the whole set.
    if (!ask(va(Net_Translate("#str_07222"), sizeText.c_str()))) {
        dlList.Clear();
    }
}
