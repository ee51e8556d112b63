// A pseudo-terminal whose slave side plays the interface's serial port, with
// an optional symbolic link to the slave device at a path of the user's
// choosing.
#pragma once

#include <string>

namespace cp290sim {

class PtyDevice {
  public:
    // Opens the master (non-blocking) and the slave (raw mode). The slave
    // stays open here for the device's whole life, so the master never sees
    // a hang-up when a client closes its side and opens it again.
    //
    // With a link path, a symbolic link to the slave is left there. An
    // existing symbolic link at that path is replaced; anything else (a
    // regular file, a directory, a device) is left alone and the device is
    // not made. Throws std::runtime_error on failure.
    explicit PtyDevice(const std::string& linkPath = {});
    // Removes the link if it still points at this device, then closes both
    // sides.
    ~PtyDevice();

    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    int master() const { return master_; }
    int slave() const { return slave_; }
    const std::string& slavePath() const { return slavePath_; }
    const std::string& linkPath() const { return linkPath_; }

  private:
    void makeLink(const std::string& path);
    void removeLink();
    void closeAll();

    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::string linkPath_;
};

}  // namespace cp290sim
