// SPDX-License-Identifier: MIT
#include "frames.h"

#include <cstdio>
#include <unordered_map>

namespace KAVRA::CAPTURE {

// Writes a traced run as a byte stream and reads such a stream back into a FramedRun. The Append
// functions add one frame each to the caller's string. DecodeFrames checks the header, then calls
// ReadFrame until the run ends or reading stops; ReadFrame takes the fields from a CFrameReader
// and hands them to a CRunBuilder, which keeps track of running processes. The reader holds on to
// its first failure and later reads then take nothing, so a frame is read field by field and
// checked before it is applied.
const char kFramesHeader[] = "kavra-frames 1\n";

namespace {

// Indexed by ProcessEnd when writing, and the index found is cast back when reading, so the order
// must match the enum.
const char* const kProcessEnds[] = {"exit", "died", "killed", "lost"};
// Same tie to RunEnd: "nostart" is at index 4, the value of RunEnd::NoStart.
const char* const kRunEnds[] = {"done", "timeout", "interrupted", "lost", "nostart"};
const char kNotEnded[] = "had not ended when the capture stopped";

void AppendNumber(std::string& strOut, uint64_t n)
{
    // The largest 64-bit value has 20 digits, so 24 bytes hold it with its terminator.
    char sz[24];
    int cch = std::snprintf(sz, sizeof sz, "%llu", static_cast<unsigned long long>(n));
    strOut.append(sz, static_cast<size_t>(cch));
}

void AppendCounted(std::string& strOut, std::string_view sv)
{
    // The length goes first so that the reader can skip the bytes without looking for an end mark:
    // "a\n" is written as "2:a\n\n".
    AppendNumber(strOut, sv.size());
    strOut += ':';
    strOut.append(sv.data(), sv.size());
    strOut += '\n';
}

std::string BaseName(const std::string& strPath)
{
    // Either slash ends a directory, whatever system the stream is read on. A path without one is
    // kept whole.
    size_t i = strPath.find_last_of("\\/");
    return i == std::string::npos ? strPath : strPath.substr(i + 1);
}

// Reads frames from a byte string. Each Read* step either succeeds and moves on, or leaves
// m_bCut (ran out of bytes: the stream was cut) or m_strError (the bytes break the format).
class CFrameReader {
public:
    CFrameReader(std::string_view sv, size_t iStart) : m_sv(sv), m_iPos(iStart) {}

    bool AtEnd() const { return m_iPos == m_sv.size(); }
    bool Failed() const { return m_bCut || !m_strError.empty(); }
    bool Cut() const { return m_bCut; }
    const std::string& Error() const { return m_strError; }
    size_t Pos() const { return m_iPos; }

    void Fail(size_t iAt, const std::string& strWhat)
    {
        // The first failure wins. After a cut no error can be set, so a stream that merely stops
        // is not reported as malformed.
        if (!Failed())
            m_strError = "at byte " + std::to_string(iAt) + ": " + strWhat;
    }

    char ReadChar()
    {
        if (Failed())
            return '\0';
        if (AtEnd()) {
            m_bCut = true;
            return '\0';
        }
        return m_sv[m_iPos++];
    }

    void Expect(char ch, const char* pszWhat)
    {
        // Taken before the read, which moves the position on, so that the error names the
        // offending byte.
        size_t iAt = m_iPos;
        char got = ReadChar();
        if (!Failed() && got != ch)
            Fail(iAt, std::string("expected ") + pszWhat);
    }

    // A decimal number up to nMax, ended by the byte that follows it (not consumed).
    uint64_t ReadNumber(uint64_t nMax, const char* pszWhat)
    {
        size_t iStart = m_iPos;
        uint64_t n = 0;
        size_t cDigits = 0;
        while (!Failed()) {
            // Running out of bytes after some digits is a cut too, as more digits might have
            // followed.
            if (AtEnd()) {
                m_bCut = true;
                break;
            }
            char ch = m_sv[m_iPos];
            if (ch < '0' || ch > '9')
                break;
            // The first test refuses a digit after a lone zero, so "0" passes and "07" fails. The
            // second refuses overflow before it happens: with nMax 4294967295 and n 429496729, a
            // next digit 5 gives the limit 429496729 and passes, while 6 gives 429496728 and
            // fails.
            if ((cDigits == 1 && n == 0) || n > (nMax - static_cast<uint64_t>(ch - '0')) / 10) {
                Fail(iStart, std::string("bad ") + pszWhat);
                break;
            }
            n = n * 10 + static_cast<uint64_t>(ch - '0');
            ++cDigits;
            ++m_iPos;
        }
        if (!Failed() && cDigits == 0)
            Fail(iStart, std::string("expected ") + pszWhat);
        return n;
    }

    uint32_t ReadId(const char* pszWhat)
    {
        // The limit makes the cast lossless. After a failure the value may be partial, so callers
        // check Failed() before using it.
        uint32_t n = static_cast<uint32_t>(ReadNumber(UINT32_MAX, pszWhat));
        Expect(' ', "a space");
        return n;
    }

    // One word from a list, then a space; returns its index.
    size_t ReadWord(const char* const* apszWords, size_t cWords, const char* pszWhat)
    {
        size_t iStart = m_iPos;
        size_t iSpace = m_sv.find(' ', m_iPos);
        if (Failed())
            return 0;
        if (iSpace == std::string_view::npos) {
            // A word cut short still reads as a cut, one that can never match as an error.
            std::string_view svRest = m_sv.substr(m_iPos);
            for (size_t i = 0; i < cWords; ++i) {
                // With no space left, "ki" could still become "killed" and counts as a cut, as
                // does an empty rest; "kix" fits no word and is an error.
                if (std::string_view(apszWords[i]).substr(0, svRest.size()) == svRest) {
                    m_bCut = true;
                    return 0;
                }
            }
            Fail(iStart, std::string("unknown ") + pszWhat);
            return 0;
        }
        std::string_view svWord = m_sv.substr(m_iPos, iSpace - m_iPos);
        for (size_t i = 0; i < cWords; ++i) {
            if (svWord == apszWords[i]) {
                m_iPos = iSpace + 1;
                return i;
            }
        }
        Fail(iStart, std::string("unknown ") + pszWhat);
        return 0;
    }

    // "<n>:<n bytes>\n", the end of every frame.
    std::string_view ReadCounted()
    {
        uint64_t cb = ReadNumber(UINT64_MAX, "length");
        Expect(':', "':' after the length");
        if (Failed())
            return {};
        // Compared with the bytes left rather than by adding to m_iPos, which a huge length could
        // overflow. It also ensures that the casts below lose nothing.
        if (cb > m_sv.size() - m_iPos) {
            m_bCut = true;
            return {};
        }
        std::string_view sv = m_sv.substr(m_iPos, static_cast<size_t>(cb));
        m_iPos += static_cast<size_t>(cb);
        // If the stream stops right before the line break, this marks a cut and the caller drops
        // the frame, though its text was whole.
        Expect('\n', "a line break after the counted bytes");
        return sv;
    }

private:
    // A view, not a copy: the caller's bytes must outlive the reader and the views ReadCounted
    // returns.
    std::string_view m_sv;
    size_t m_iPos;
    bool m_bCut = false;
    std::string m_strError;
};

// The frames themselves, applied to the run as they are read.
class CRunBuilder {
public:
    explicit CRunBuilder(FramedRun& run) : m_run(run) {}

    // Returns false, with the reason in strWhat, when the frame does not fit the run so far.
    bool Start(uint32_t nPid, uint32_t nParentPid, std::string_view svImage, std::string& strWhat)
    {
        // An id is refused only while its process is live; End removes it, after which the same id
        // starts a new entry.
        if (m_live.count(nPid) != 0) {
            strWhat = "process " + std::to_string(nPid) + " started twice";
            return false;
        }
        FramedProcess process;
        process.nPid = nPid;
        process.nParentPid = nParentPid;
        process.strImage.assign(svImage.data(), svImage.size());
        process.strName = BaseName(process.strImage) + " (pid " + std::to_string(nPid) + ")";
        // Stays in place if no E frame follows, whether the stream was cut or the run ended first.
        process.strEnding = kNotEnded;
        // The size before the push is the new element's index. An index stays valid when the
        // vector grows; a pointer would not.
        m_live[nPid] = m_run.aProcesses.size();
        m_run.aProcesses.push_back(std::move(process));
        return true;
    }

    bool Text(uint32_t nPid, std::string_view svText, std::string& strWhat)
    {
        FramedProcess* pProcess = Live(nPid, strWhat);
        if (pProcess == nullptr)
            return false;
        pProcess->astrTexts.emplace_back(svText.data(), svText.size());
        return true;
    }

    bool End(uint32_t nPid, ProcessEnd how, uint32_t nCode, std::string_view svEnding, std::string& strWhat)
    {
        FramedProcess* pProcess = Live(nPid, strWhat);
        if (pProcess == nullptr)
            return false;
        // A lost process counts as not ended, yet it takes the frame's words and its id is freed
        // like the others.
        pProcess->bEnded = how != ProcessEnd::Lost;
        // The code alone is not enough: a killed process with code 0 is not clean.
        pProcess->bClean = how == ProcessEnd::Exit && nCode == 0;
        pProcess->nExitCode = nCode;
        pProcess->strEnding.assign(svEnding.data(), svEnding.size());
        m_live.erase(nPid);
        return true;
    }

private:
    FramedProcess* Live(uint32_t nPid, std::string& strWhat)
    {
        auto it = m_live.find(nPid);
        if (it == m_live.end()) {
            strWhat = "process " + std::to_string(nPid) + " is not running";
            return nullptr;
        }
        // Valid only until the next Start, which may move the elements.
        return &m_run.aProcesses[it->second];
    }

    FramedRun& m_run;
    std::unordered_map<uint32_t, size_t> m_live; // pid to its process, until its E frame
};

// Reads one frame after the header; false when the reader stopped (cut or error) or the frame
// does not fit the run.
bool ReadFrame(CFrameReader& reader, CRunBuilder& builder, FramedRun& run)
{
    size_t iAt = reader.Pos();
    char chKind = reader.ReadChar();
    if (!reader.Failed() && (chKind == '\0' || std::string_view("STER").find(chKind) == std::string_view::npos))
        reader.Fail(iAt, "unknown frame");
    reader.Expect(' ', "a space after the frame's letter");
    if (reader.Failed())
        return false;
    std::string strWhat;
    bool bFits = true;
    switch (chKind) {
    case 'S': {
        uint32_t nPid = reader.ReadId("process id");
        uint32_t nParent = reader.ReadId("parent process id");
        std::string_view svImage = reader.ReadCounted();
        // A frame that was not read whole is never applied. bFits then stays true, so that the
        // reader's own cut or error stands.
        bFits = reader.Failed() || builder.Start(nPid, nParent, svImage, strWhat);
        break;
    }
    case 'T': {
        uint32_t nPid = reader.ReadId("process id");
        std::string_view svText = reader.ReadCounted();
        bFits = reader.Failed() || builder.Text(nPid, svText, strWhat);
        break;
    }
    case 'E': {
        uint32_t nPid = reader.ReadId("process id");
        size_t iHow = reader.ReadWord(kProcessEnds, sizeof kProcessEnds / sizeof kProcessEnds[0], "process end");
        uint32_t nCode = reader.ReadId("exit code");
        std::string_view svEnding = reader.ReadCounted();
        // ReadWord also returns 0 on failure, which would mean Exit, so the cast value counts only
        // once Failed() is false.
        bFits = reader.Failed() || builder.End(nPid, static_cast<ProcessEnd>(iHow), nCode, svEnding, strWhat);
        break;
    }
    case 'R': {
        size_t iHow = reader.ReadWord(kRunEnds, sizeof kRunEnds / sizeof kRunEnds[0], "run end");
        std::string_view svEnding = reader.ReadCounted();
        // Leaves bComplete false when the R frame itself is cut.
        if (reader.Failed())
            break;
        RunEnd how = static_cast<RunEnd>(iHow);
        run.bComplete = true;
        run.bTimedOut = how == RunEnd::Timeout;
        run.bInterrupted = how == RunEnd::Interrupted;
        run.bStarted = how != RunEnd::NoStart;
        run.strEnding.assign(svEnding.data(), svEnding.size());
        break;
    }
    default:
        break;
    }
    // Points at the start of the frame, since its bytes were well formed and only its meaning
    // clashes with the run so far.
    if (!bFits)
        reader.Fail(iAt, strWhat);
    return !reader.Failed();
}

} // namespace

void AppendHeaderFrame(std::string& strOut) { strOut += kFramesHeader; }

// Process 12 started by process 4 from prog.exe gives "S 12 4 8:prog.exe\n".
void AppendStartFrame(std::string& strOut, uint32_t nPid, uint32_t nParentPid, std::string_view svImage)
{
    strOut += "S ";
    AppendNumber(strOut, nPid);
    strOut += ' ';
    AppendNumber(strOut, nParentPid);
    strOut += ' ';
    AppendCounted(strOut, svImage);
}

void AppendTextFrame(std::string& strOut, uint32_t nPid, std::string_view svText)
{
    strOut += "T ";
    AppendNumber(strOut, nPid);
    strOut += ' ';
    AppendCounted(strOut, svText);
}

void AppendEndFrame(std::string& strOut, uint32_t nPid, ProcessEnd how, uint32_t nCode, std::string_view svEnding)
{
    strOut += "E ";
    AppendNumber(strOut, nPid);
    strOut += ' ';
    strOut += kProcessEnds[static_cast<int>(how)];
    strOut += ' ';
    AppendNumber(strOut, nCode);
    strOut += ' ';
    AppendCounted(strOut, svEnding);
}

// Must be the last frame appended, as DecodeFrames rejects bytes after it.
void AppendRunFrame(std::string& strOut, RunEnd how, std::string_view svEnding)
{
    strOut += "R ";
    strOut += kRunEnds[static_cast<int>(how)];
    strOut += ' ';
    AppendCounted(strOut, svEnding);
}

bool LooksLikeFrames(std::string_view svBytes)
{
    std::string_view svHeader(kFramesHeader);
    // Only the shared length is compared, so a partly written header still matches; empty input
    // does not.
    size_t cb = svBytes.size() < svHeader.size() ? svBytes.size() : svHeader.size();
    return cb > 0 && svBytes.substr(0, cb) == svHeader.substr(0, cb);
}

bool DecodeFrames(std::string_view svBytes, FramedRun& run, std::string& strError)
{
    // Drops whatever the caller's run held, even when the header check then fails.
    run = FramedRun();
    strError.clear();
    std::string_view svHeader(kFramesHeader);
    if (!LooksLikeFrames(svBytes)) {
        strError = "not a frames stream: it does not begin with \"kavra-frames 1\"";
        return false;
    }
    if (svBytes.size() < svHeader.size()) {
        run.strEnding = "the frames stop short";
        return true;
    }
    CFrameReader reader(svBytes, svHeader.size());
    CRunBuilder builder(run);
    while (!run.bComplete && !reader.AtEnd()) {
        // False for a cut as well as for an error; the checks below tell them apart.
        if (!ReadFrame(reader, builder, run))
            break;
    }
    if (!reader.Error().empty()) {
        strError = reader.Error();
        return false;
    }
    if (run.bComplete && !reader.AtEnd()) {
        strError = "bytes after the run's end, at byte " + std::to_string(reader.Pos());
        return false;
    }
    // Reached both when the bytes stop between two frames and when they stop inside one.
    if (!run.bComplete)
        run.strEnding = "the frames stop short";
    return true;
}

} // namespace KAVRA::CAPTURE
