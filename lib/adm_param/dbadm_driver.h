// What a database driver module provides to the installation driver: its
// initialisation, discovery and one handler per installation action.
#pragma once

int db_Initialize();
int db_Discovery(const char *environmentName);
int db_ValidateConnect(int set);
int db_ValidateInput(int set);
int db_GenerateStorage(int set);
int db_ValidateConf(int set);
int db_ValidateStorage(int set);
int db_DatabaseAdd(int set);
int db_DatabaseRemove(int set);
int db_DatabaseLoadStart(int set);
int db_DatabaseLoadComplete(int set);
