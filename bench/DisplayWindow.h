#pragma once
// The three displays in one window, laid out roughly as the operator window
// does (fan and waterfall side by side, attitude below), for the display
// benchmark and the live run.

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include "Opengl_Widget.h"
#include "SenorOpengl.h"
#include "SideScanOpenGL.h"

struct DisplayWindow
{
    QWidget top;
    Opengl_Widget* fan = new Opengl_Widget;
    SideScanOpenGL* side = new SideScanOpenGL;
    SenorOpengl* attitude = new SenorOpengl;

    DisplayWindow()
    {
        auto* v = new QVBoxLayout(&top);
        auto* h = new QHBoxLayout;
        h->addWidget(fan, 3);
        h->addWidget(side, 2);
        v->addLayout(h, 3);
        v->addWidget(attitude, 1);
        top.resize(1600, 900);
    }
};
