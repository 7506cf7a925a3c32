#ifndef TW_FRAMEWORK_ASYNC_ASYNCNETWORK_H
#define TW_FRAMEWORK_ASYNC_ASYNCNETWORK_H

class koStr;

// The asynchronous server as the engine core sees it.
class koAsyncServer {
public:
    bool IsActive() const { return active; }
    bool InitPort();
    void Kill();
    int GetOutgoingRate() const;
    int GetIncomingRate() const;
    int GetClientOutgoingRate(int clientNum) const;
    int GetClientIncomingRate(int clientNum) const;
    float GetClientOutgoingCompression(int clientNum) const;
    float GetClientIncomingCompression(int clientNum) const;
    void GetAsyncStatsAvgMsg(koStr& msg) const;

    bool active = false;
};

// The asynchronous client as the engine core sees it.
class koAsyncClient {
public:
    bool IsActive() const { return active; }
    void Shutdown();
    int GetOutgoingRate() const;
    int GetIncomingRate() const;
    float GetOutgoingCompression() const;
    float GetIncomingCompression() const;
    float GetIncomingPacketLoss() const;
    int GetPrediction() const;

    bool active = false;
};

class koAsyncNetwork {
public:
    static void Init();
    static void Shutdown();
    static void RunFrame();
    static bool AreCheatsEnabled();

    static koAsyncServer server;
    static koAsyncClient client;
};

#endif
