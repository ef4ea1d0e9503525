// Helpers for tests that run parts of themselves in forked processes:
// records sent up a pipe, and the fork, wait and kill around them.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// A pipe whose ends are closed with the object.
class Pipe {
public:
    Pipe()
    {
        if (pipe2(m_fd, O_CLOEXEC) != 0) {
            m_fd[0] = m_fd[1] = -1;
        }
    }
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int ReadEnd() const { return m_fd[0]; }
    int WriteEnd() const { return m_fd[1]; }
    void CloseRead() { Close(m_fd[0]); }
    void CloseWrite() { Close(m_fd[1]); }

    // One fixed-size record; records under PIPE_BUF arrive whole even when
    // the writer is killed right after.
    template <class T>
    bool Send(const T& stRecord) const
    {
        static_assert(sizeof(T) <= PIPE_BUF);
        ssize_t n;
        do {
            n = write(m_fd[1], &stRecord, sizeof(T));
        } while (n < 0 && errno == EINTR);
        return n == static_cast<ssize_t>(sizeof(T));
    }
    // Every record until all writers are gone.
    template <class T>
    std::vector<T> ReceiveAll() const
    {
        std::vector<T> vtrRecords;
        T stRecord;
        for (;;) {
            size_t nDone = 0;
            while (nDone < sizeof(T)) {
                ssize_t n = read(m_fd[0], reinterpret_cast<char*>(&stRecord) + nDone, sizeof(T) - nDone);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    return vtrRecords;
                }
                nDone += static_cast<size_t>(n);
            }
            vtrRecords.push_back(stRecord);
        }
    }

private:
    static void Close(int& fd)
    {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    int m_fd[2];
};

// Runs fnBody in a child process that ends with _exit(its result); the
// child never returns into the test.
inline pid_t ForkChild(const std::function<int()>& fnBody)
{
    const pid_t pid = fork();
    if (pid == 0) {
        int nResult = 99;
        try {
            nResult = fnBody();
        } catch (...) {
        }
        _exit(nResult);
    }
    return pid;
}

// The child's exit code, or 128 + signal.
inline int WaitChild(pid_t pid)
{
    int nStatus = 0;
    pid_t nWaited;
    do {
        nWaited = waitpid(pid, &nStatus, 0);
    } while (nWaited < 0 && errno == EINTR);
    if (nWaited != pid) {
        return -1;
    }
    if (WIFEXITED(nStatus)) {
        return WEXITSTATUS(nStatus);
    }
    return WIFSIGNALED(nStatus) ? 128 + WTERMSIG(nStatus) : -1;
}

// Runs fnCheck in a fresh child process and returns the text it produced
// (by convention the problems found, empty when none), or a note when the
// child did not end normally.
inline std::string TextFromChild(const std::function<std::string()>& fnCheck)
{
    Pipe stPipe;
    const pid_t pid = ForkChild([&] {
        stPipe.CloseRead();
        const std::string str = fnCheck();
        size_t nDone = 0;
        while (nDone < str.size()) {
            const ssize_t n = write(stPipe.WriteEnd(), str.data() + nDone, str.size() - nDone);
            if (n <= 0) {
                return 2;
            }
            nDone += static_cast<size_t>(n);
        }
        return 0;
    });
    stPipe.CloseWrite();
    std::string strText;
    char szBuffer[4096];
    for (;;) {
        const ssize_t n = read(stPipe.ReadEnd(), szBuffer, sizeof(szBuffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        strText.append(szBuffer, static_cast<size_t>(n));
    }
    const int nStatus = WaitChild(pid);
    if (nStatus != 0) {
        strText += "the checking process ended with status " + std::to_string(nStatus) + "\n";
    }
    return strText;
}

// A fixed-size text that travels in a record.
template <size_t N>
void CopyText(char (&szTarget)[N], const std::string& str)
{
    memset(szTarget, 0, N);
    strncpy(szTarget, str.c_str(), N - 1);
}
