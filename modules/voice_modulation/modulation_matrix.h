// `DirectModulationMatrixModule`: mixes S modulation sources into T targets with one amount per pair, so
// every output is the sum of all inputs, each scaled by its own amount. The creation line gives S and T
// after the block size; the amounts are direct parameters "mod_<s>_to_<t>" with id (s-1)*T + (t-1), set
// by scripts in real units and read at every block. Pairs whose amount is 0 cost nothing.
#pragma once

#include <istream>
#include <vector>

#include "modular/records/standard_module.h"
#include "params/direct_parameters.h"

class DirectModulationMatrixModule : public StandardModule
{
public:
    static constexpr const char* typeName = "DirectModulationMatrixModule";
    static constexpr int inputCount = 0;
    static constexpr int outputCount = 0;
    // Sources and targets a creation line may ask for, each.
    static constexpr int maxSide = 128;

    // Reads S and T.
    void init(std::istream& arguments) override;
    void process(int frames) override;
    void release() override;

private:
    int sources = 0;
    int targets = 0;
    std::vector<DirectParameter> amounts;
};
