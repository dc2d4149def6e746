/*
 * Creates one call's output columns and either passes them to plhs or destroys them. HandTo
 * empties the list after copying the pointers, so the destructor's Release then finds nothing to
 * destroy.
 */
#include "host/ResultColumns.h"

#include <new>

ResultColumns::ResultColumns(std::initializer_list<std::size_t> rows)
{
    columns_.reserve(rows.size());
    for (const std::size_t r : rows) {
        mxArray* column = mxCreateDoubleMatrix(r, 1, mxREAL);
        if (column == nullptr) {
            // No destructor runs for an object whose constructor throws, so the columns made so
            // far are released here.
            Release();
            throw std::bad_alloc();
        }
        columns_.push_back(column);
    }
}

ResultColumns::~ResultColumns()
{
    Release();
}

void ResultColumns::Release()
{
    for (mxArray* column : columns_)
        mxDestroyArray(column);
    columns_.clear();
}

void ResultColumns::HandTo(mxArray* plhs[])
{
    for (std::size_t k = 0; k < columns_.size(); ++k)
        plhs[k] = columns_[k];
    columns_.clear();
}
