#include "readdata/raw_read_filter.h"

#include "readdata/read_header_modifier.h"

RawReadFilter::~RawReadFilter() = default;

bool RawReadFilter::parse(const char*) { return true; }

bool RawReadFilter::init() { return true; }

ReadHeaderModifier::~ReadHeaderModifier() = default;
