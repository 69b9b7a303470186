// Help topics of the driver's --help: a registry from topic name to handler.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Called with argv[0] = the topic name and the words after it.
using HelpTopicHandler = void (*)(int argc, char** argv);

// Inserts or replaces.
void registerHelpTopic(const char* name, HelpTopicHandler handler);
// Null when absent.
HelpTopicHandler findHelpTopic(const char* name);
// Names in byte order; without all, those beginning with "_" are left out.
std::vector<std::string> listHelpTopics(bool all);

// After "Unknown algo NAME": where the names are.
void printAlgoListHint();

// Runs the handler of topic argv[0] and returns 0 (1 when an algo named after
// the topic "algo" is not registered); for an unknown topic
// prints "Unknown --help %s\n" and the topic list and returns 1. The caller
// ends the process with that status.
int printHelpTopic(int argc, char** argv);

// "\nFor algo or other help information, type\n" and one "  driver --help
// <topic>\n" line per public topic.
void printHelpTopicList(FILE* out);
