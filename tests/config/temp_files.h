// A private temporary directory for fixture files, removed with its contents.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

class TempFiles {
public:
    TempFiles() {
        // A fresh name of its own; create_directory fails on one that exists.
        std::random_device random;
        for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
            const std::filesystem::path candidate =
                std::filesystem::temp_directory_path() / ("tesk_config_" + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) dir_ = candidate.string();
        }
    }
    ~TempFiles() {
        std::error_code ignored;
        if (!dir_.empty()) {
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    TempFiles(const TempFiles&) = delete;
    TempFiles& operator=(const TempFiles&) = delete;

    bool ok() const { return !dir_.empty(); }
    const std::string& dir() const { return dir_; }

    // Writes the bytes as they are (binary) and returns the file's path.
    std::string write(const std::string& name, const std::string& content) const {
        std::string path = dir_ + "/" + name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        EXPECT_TRUE(out.good()) << path;
        return path;
    }

private:
    std::string dir_;
};
